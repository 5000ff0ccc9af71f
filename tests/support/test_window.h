#pragma once
// The headless window with what only a test needs: scripted answers and a record of the message
// boxes, clicks and resizes delivered as the window system would, and what the core did to the
// window (yields, repaints, moves).

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/api/window.h"
#include "platform/common/headless/headless_window.h"

namespace norvex::testing {

class TestWindow : public HeadlessWindow {
 public:
  struct MessageRecord {
    std::u16string text;
    Buttons buttons;
    Answer answer;
  };

  TestWindow();

  // Answers for the next message boxes, in order; when none is queued, the first button.
  void QueueAnswer(Answer answer) { answers_.push_back(answer); }
  const std::vector<MessageRecord>& Messages() const { return messages_; }
  // When false, message boxes are not written to List1 (default true).
  void SetLogMessages(bool log) { log_messages_ = log; }
  // Delivers a click as the window system would.
  void Click(Control control);
  // Changes the outer size and delivers the resize.
  void ResizeTo(Size outer);
  void SetForegroundWindow(intptr_t handle) { foreground_ = handle; }
  int YieldCount() const { return yield_count_; }
  int RepaintCount(Control control) const;
  std::vector<std::u16string> Items(Control list) const;
  int left() const { return left_; }
  int top() const { return top_; }
  // What the core set of the controls, which it never reads back.
  bool Visible(Control control) const { return Data(control).visible; }
  bool Enabled(Control control) const { return Data(control).enabled; }
  int ListIndex(Control list) const { return Data(list).list_index; }
  int ProgressValue(Control bar) const { return Data(bar).progress_value; }
  bool ProgressBusy(Control bar) const { return Data(bar).busy; }
  bool TimerEnabled() const { return timer_enabled(); }

  void SetEvents(WindowEvents* events) override;
  Answer MessageBox(std::u16string_view text, Buttons buttons) override;
  void Yield() override;
  void Repaint(Control control) override;
  void MoveTo(int left, int top) override;
  Size OuterSize() const override { return outer_; }
  Size InnerSize() const override;
  intptr_t ForegroundWindow() const override { return foreground_; }

 private:
  WindowEvents* events_ = nullptr;
  std::deque<Answer> answers_;
  std::vector<MessageRecord> messages_;
  bool log_messages_ = true;
  int yield_count_ = 0;
  std::map<Control, int> repaints_;
  Size outer_;
  int left_ = 0;
  int top_ = 0;
  intptr_t foreground_;
};

}  // namespace norvex::testing
