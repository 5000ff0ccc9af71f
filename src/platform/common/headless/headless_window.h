#pragma once
// A window without a screen: controls held as data. Used for unattended runs without a display
// (every message box is logged and answered with its first button) and by the tests (scripted
// answers, a hook at every yield).

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/api/window.h"

namespace norvex {

class HeadlessWindow : public Window {
 public:
  struct MessageRecord {
    std::u16string text;
    Buttons buttons;
    Answer answer;
  };

  HeadlessWindow();

  // Test controls.
  // Answers for the next message boxes, in order; when none is queued, the first button.
  void QueueAnswer(Answer answer) { answers_.push_back(answer); }
  const std::vector<MessageRecord>& Messages() const { return messages_; }
  // Runs at every Yield(); it may call Click, Close or change controls.
  void SetYieldHook(std::function<void()> hook) { yield_hook_ = std::move(hook); }
  int YieldCount() const { return yield_count_; }
  // Delivers a click as the window system would.
  void Click(Control control);
  // Changes the outer size and delivers the resize.
  void ResizeTo(Size outer);
  void SetForegroundWindow(intptr_t handle) { foreground_ = handle; }
  // When false, message boxes are not written to List1 (default true).
  void SetLogMessages(bool log) { log_messages_ = log; }
  int RepaintCount(Control control) const;
  std::vector<std::u16string> Items(Control list) const;

  // Window.
  void SetEvents(WindowEvents* events) override { events_ = events; }
  std::u16string Text(Control control) const override;
  void SetText(Control control, std::u16string_view text) override;
  void Repaint(Control control) override;
  bool Visible(Control control) const override;
  void SetVisible(Control control, bool visible) override;
  bool Enabled(Control control) const override;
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
  Size OuterSize() const override { return outer_; }
  Size InnerSize() const override;
  void MoveTo(int left, int top) override;
  void SetTimer(bool enabled, int interval_ms) override;
  bool TimerEnabled() const override { return timer_enabled_; }
  Answer MessageBox(std::u16string_view text, Buttons buttons) override;
  void Yield() override;
  intptr_t ForegroundWindow() const override { return foreground_; }
  void Show() override;
  void Close() override;
  // Fires Timer1 at once if it is enabled (there is nothing to wait for), then returns.
  int Run() override;

  int left() const { return left_; }
  int top() const { return top_; }

 private:
  struct ControlData {
    std::u16string text;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    std::vector<std::u16string> items;
    int list_index = -1;
    int progress_max = 100;
    int progress_value = 0;
    bool busy = false;
    Rect place;
    LineEnds line;
    int repaints = 0;
  };
  ControlData& Data(Control control) { return controls_[control]; }
  const ControlData& Data(Control control) const;

  std::map<Control, ControlData> controls_;
  WindowEvents* events_ = nullptr;
  std::deque<Answer> answers_;
  std::vector<MessageRecord> messages_;
  std::function<void()> yield_hook_;
  bool in_yield_hook_ = false;
  int yield_count_ = 0;
  Size outer_;
  int left_ = 0;
  int top_ = 0;
  bool timer_enabled_ = false;
  int timer_interval_ = 0;
  intptr_t foreground_ = 1;
  bool log_messages_ = true;
};

}  // namespace norvex
