#pragma once

#include <chrono>
#include <memory>

#include "platform/common/window/shown_window.h"

namespace norvex {

// The main window as Qt 6 Widgets. A QApplication must exist before it is built.
class QtWindow : public ShownWindow {
 public:
  QtWindow();
  ~QtWindow() override;
  // Window, beyond what ShownWindow keeps.
  void SetEvents(WindowEvents* events) override;
  std::u16string Text(Control control) const override;
  void SetText(Control control, std::u16string_view text) override;
  void Repaint(Control control) override;
  bool Visible(Control control) const;
  void SetVisible(Control control, bool visible) override;
  bool Enabled(Control control) const;
  bool Checked(Control control) const override;
  void SetChecked(Control control, bool checked) override;
  void AddItem(Control list, std::u16string_view text) override;
  void SetItem(Control list, int index, std::u16string_view text) override;
  void RemoveItem(Control list, int index) override;
  void Clear(Control list) override;
  void SetListIndex(Control list, int index) override;
  int ListIndex(Control list) const;
  Size OuterSize() const override;
  Size InnerSize() const override;
  void MoveTo(int left, int top) override;
  void SetTimer(bool enabled, int interval_ms) override;
  bool TimerEnabled() const;
  Answer MessageBox(std::u16string_view text, Buttons buttons) override;
  void Yield() override;
  intptr_t ForegroundWindow() const override;
  void Show() override;
  void Close() override;
  int Run() override;

  // A message box that nobody answers within timeout takes its first button, with a log line
  // that says so, as an unattended run needs; zero (the default) waits for an answer. Meanwhile
  // the box counts the seconds left down under its text; `second` is how long one of them
  // lasts (tests count faster).
  void SetUnansweredTimeout(std::chrono::milliseconds timeout,
                            std::chrono::milliseconds second = std::chrono::seconds(1)) {
    unanswered_timeout_ = timeout;
    countdown_second_ = second;
  }

 protected:
  void DrawBar(Control bar) override;
  void DrawPlace(Control control, const Rect& place) override;
  void DrawLine(Control line, const LineEnds& ends) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::chrono::milliseconds unanswered_timeout_{0};
  std::chrono::milliseconds countdown_second_{std::chrono::seconds(1)};
};

}  // namespace norvex
