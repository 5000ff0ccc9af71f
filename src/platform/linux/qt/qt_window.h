#pragma once

#include <chrono>
#include <memory>

#include "platform/api/window.h"

namespace norvex {

// The main window as Qt 6 Widgets. A QApplication must exist before it is built.
class QtWindow : public Window {
 public:
  QtWindow();
  ~QtWindow() override;
  // Window: implemented in qt_window.cpp.
  void SetEvents(WindowEvents* events) override;
  std::u16string Text(Control control) const override;
  void SetText(Control control, std::u16string_view text) override;
  void Repaint(Control control) override;
  bool Visible(Control control) const override;
  void SetVisible(Control control, bool visible) override;
  bool Enabled(Control control) const override;
  void SetEnabled(Control control, bool enabled) override;
  bool Checked(Control control) const override;
  void SetChecked(Control control, bool checked) override;
  int ItemCount(Control list) const override;
  std::u16string Item(Control list, int index) const override;
  void AddItem(Control list, std::u16string_view text) override;
  void SetItem(Control list, int index, std::u16string_view text) override;
  void RemoveItem(Control list, int index) override;
  void Clear(Control list) override;
  void SetListIndex(Control list, int index) override;
  int ListIndex(Control list) const override;
  int ProgressMax(Control bar) const override;
  void SetProgressMax(Control bar, int max) override;
  int ProgressValue(Control bar) const override;
  void SetProgressValue(Control bar, int value) override;
  bool ProgressBusy(Control bar) const override;
  void SetProgressBusy(Control bar, bool busy) override;
  Rect Place(Control control) const override;
  void SetPlace(Control control, const Rect& place) override;
  LineEnds Line(Control line) const override;
  void SetLine(Control line, const LineEnds& ends) override;
  Size OuterSize() const override;
  Size InnerSize() const override;
  void MoveTo(int left, int top) override;
  void SetTimer(bool enabled, int interval_ms) override;
  bool TimerEnabled() const override;
  Answer MessageBox(std::u16string_view text, Buttons buttons) override;
  void Yield() override;
  intptr_t ForegroundWindow() const override;
  void Show() override;
  void Close() override;
  int Run() override;

  // A message box that nobody answers within timeout takes its first button, with a log line
  // that says so, as an unattended run needs; zero (the default) waits for an answer.
  void SetUnansweredTimeout(std::chrono::milliseconds timeout) { unanswered_timeout_ = timeout; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::chrono::milliseconds unanswered_timeout_{0};
};

}  // namespace norvex
