/*
 * Keeps the state of a window's controls in a map, so that code written against Window runs with
 * no screen. The constructor fills the map from the form's design; after that the setters write
 * entries and the getters read them back, with nothing drawn. Events reach the WindowEvents object
 * only from inside Show, Close and Run, on the caller's thread, so it has to be set before those
 * calls or they pass silently.
 */
#include "platform/common/headless/headless_window.h"

#include <algorithm>

#include "platform/common/window/message_boxes.h"
#include "platform/form1/form1_design.h"

namespace norvex {

// The frame is added here and taken off again in InnerSize, so the window starts with
// kInitialInnerSize inside.
HeadlessWindow::HeadlessWindow()
    : outer_{kInitialInnerSize.width + kDesignFrame.width,
             kInitialInnerSize.height + kDesignFrame.height} {
  Data(Control::Form1).text = kFormCaption;
  for (const ControlDesign& d : Form1Design()) {
    ControlData& c = Data(d.control);
    c.text = d.text;
    c.visible = d.visible;
    c.enabled = d.enabled;
    // A line's four numbers go to line alone; its place keeps the default, so a line is read
    // through Line and not through Place.
    if (d.kind == ControlKind::kLine) {
      c.line = {d.place.left, d.place.top, d.place.width, d.place.height};
    } else {
      c.place = d.place;
    }
  }
}

// Reading must not add entries: a control without one reads as the shared defaults, such as
// visible, enabled and a progress maximum of 100. The non-const overload creates the entry
// instead.
const HeadlessWindow::ControlData& HeadlessWindow::Data(Control control) const {
  static const ControlData kEmpty;
  auto it = controls_.find(control);
  return it == controls_.end() ? kEmpty : it->second;
}

std::u16string HeadlessWindow::Text(Control control) const { return Data(control).text; }
void HeadlessWindow::SetText(Control control, std::u16string_view text) {
  Data(control).text = text;
}
void HeadlessWindow::Repaint(Control) {}
void HeadlessWindow::SetVisible(Control control, bool visible) { Data(control).visible = visible; }
bool HeadlessWindow::Checked(Control control) const { return Data(control).checked; }
void HeadlessWindow::SetChecked(Control control, bool checked) { Data(control).checked = checked; }

int HeadlessWindow::ItemCount(Control list) const {
  return static_cast<int>(Data(list).items.size());
}

std::u16string HeadlessWindow::Item(Control list, int index) const {
  const auto& items = Data(list).items;
  if (index < 0 || index >= static_cast<int>(items.size())) return {};
  return items[static_cast<size_t>(index)];
}

void HeadlessWindow::AddItem(Control list, std::u16string_view text) {
  Data(list).items.emplace_back(text);
}

void HeadlessWindow::SetItem(Control list, int index, std::u16string_view text) {
  auto& items = Data(list).items;
  if (index >= 0 && index < static_cast<int>(items.size())) {
    items[static_cast<size_t>(index)] = text;
  }
}

void HeadlessWindow::RemoveItem(Control list, int index) {
  ControlData& c = Data(list);
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.items.erase(c.items.begin() + index);
  // Checked against the shortened list: with three items and index 2, a removal leaves two, 2 >=
  // 2, and the selection becomes -1.
  if (c.list_index >= static_cast<int>(c.items.size())) c.list_index = -1;
}

void HeadlessWindow::Clear(Control list) {
  Data(list).items.clear();
  Data(list).list_index = -1;
}

void HeadlessWindow::SetListIndex(Control list, int index) {
  ControlData& c = Data(list);
  c.list_index = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
  // The combo box's text follows its selection; an index out of range clears the selection but
  // leaves the text.
  if (list == Control::Combo1 && c.list_index >= 0) {
    c.text = c.items[static_cast<size_t>(c.list_index)];
  }
}

int HeadlessWindow::ProgressMax(Control bar) const { return Data(bar).progress_max; }
void HeadlessWindow::SetProgressMax(Control bar, int max) { Data(bar).progress_max = max; }
void HeadlessWindow::SetProgressValue(Control bar, int value) { Data(bar).progress_value = value; }
void HeadlessWindow::SetProgressBusy(Control bar, bool busy) { Data(bar).busy = busy; }
Rect HeadlessWindow::Place(Control control) const { return Data(control).place; }
void HeadlessWindow::SetPlace(Control control, const Rect& place) { Data(control).place = place; }
LineEnds HeadlessWindow::Line(Control line) const { return Data(line).line; }
void HeadlessWindow::SetLine(Control line, const LineEnds& ends) { Data(line).line = ends; }

Size HeadlessWindow::InnerSize() const {
  return {std::max(0, outer_.width - kDesignFrame.width),
          std::max(0, outer_.height - kDesignFrame.height)};
}

// There is no screen to move on.
void HeadlessWindow::MoveTo(int, int) {}

void HeadlessWindow::SetTimer(bool enabled, int interval_ms) {
  timer_enabled_ = enabled;
  timer_interval_ = interval_ms;
}

Answer HeadlessWindow::MessageBox(std::u16string_view text, Buttons buttons) {
  const Answer answer = FirstButton(buttons);
  AddItem(Control::List1, MessageLogLine(text, answer));
  return answer;
}

void HeadlessWindow::Yield() {
  // A hook that yields itself must not recurse into itself.
  if (yield_hook_ && !in_yield_hook_) {
    in_yield_hook_ = true;
    // A destructor clears the flag so that a hook that throws does not block every later yield.
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{in_yield_hook_};
    yield_hook_();
  }
}

void HeadlessWindow::Show() {
  if (events_) events_->Resized();
}

void HeadlessWindow::Close() {
  if (events_) events_->QueryUnload();
}

int HeadlessWindow::Run() {
  // Fires at most once: a timer that the handler enables again is not run, and the interval plays
  // no part.
  if (timer_enabled_ && events_) events_->TimerFired();
  return 0;
}

}  // namespace norvex
