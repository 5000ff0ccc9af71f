/*
 * Scripts the message boxes, keeps a record of them, and passes clicks and resizes on to the
 * core's event handler. Events reach the core only after SetEvents has been given a handler; until
 * then clicks are dropped and a resize changes just the stored size. Overrides that count or note
 * a call also run the headless window's own version.
 */
#include "tests/support/test_window.h"

#include <algorithm>

#include "platform/common/window/message_boxes.h"
#include "platform/form1/form1_design.h"

namespace norvex::testing {

// The base class is named outright because a plain call here would reach this class's overrides,
// which return the members still being initialised.
TestWindow::TestWindow()
    : outer_(HeadlessWindow::OuterSize()), foreground_(HeadlessWindow::ForegroundWindow()) {}

void TestWindow::SetEvents(WindowEvents* events) {
  events_ = events;
  HeadlessWindow::SetEvents(events);
}

void TestWindow::Click(Control control) {
  if (events_) events_->Click(control);
}

void TestWindow::ResizeTo(Size outer) {
  outer_ = outer;
  if (events_) events_->Resized();
}

Size TestWindow::InnerSize() const {
  return {std::max(0, outer_.width - kDesignFrame.width),
          std::max(0, outer_.height - kDesignFrame.height)};
}

// Every box is recorded with the answer it got, queued or default.
Answer TestWindow::MessageBox(std::u16string_view text, Buttons buttons) {
  Answer answer = FirstButton(buttons);
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  messages_.push_back({std::u16string(text), buttons, answer});
  if (log_messages_) AddItem(Control::List1, MessageLogLine(text, answer));
  return answer;
}

void TestWindow::Yield() {
  ++yield_count_;
  HeadlessWindow::Yield();
}

void TestWindow::Repaint(Control control) {
  ++repaints_[control];
  HeadlessWindow::Repaint(control);
}

int TestWindow::RepaintCount(Control control) const {
  auto it = repaints_.find(control);
  return it == repaints_.end() ? 0 : it->second;
}

std::vector<std::u16string> TestWindow::Items(Control list) const {
  std::vector<std::u16string> items;
  for (int i = 0; i < ItemCount(list); ++i) items.push_back(Item(list, i));
  return items;
}

void TestWindow::MoveTo(int left, int top) {
  left_ = left;
  top_ = top;
  HeadlessWindow::MoveTo(left, top);
}

}  // namespace norvex::testing
