/*
 * Each setter changes the ControlState first and calls its draw hook only when the control has an
 * entry there, so a hook that reads the state finds the new value. A control without an entry
 * changes nothing and draws nothing. Setting an equal value still draws.
 */
#include "platform/common/window/shown_window.h"

namespace norvex {

int ShownWindow::ItemCount(Control list) const {
  const auto* items = state_.Items(list);
  return items ? static_cast<int>(items->size()) : 0;
}

std::u16string ShownWindow::Item(Control list, int index) const {
  const auto* items = state_.Items(list);
  // The index is tested while still signed: -1 cast to size_t would be a huge subscript.
  if (!items || index < 0 || index >= static_cast<int>(items->size())) return {};
  return (*items)[static_cast<size_t>(index)];
}

void ShownWindow::SetProgressMax(Control bar, int max) {
  if (state_.ChangeBar(bar, [&](ProgressState& b) { b.max = max; })) DrawBar(bar);
}

void ShownWindow::SetProgressValue(Control bar, int value) {
  if (state_.ChangeBar(bar, [&](ProgressState& b) { b.value = value; })) DrawBar(bar);
}

void ShownWindow::SetProgressBusy(Control bar, bool busy) {
  if (state_.ChangeBar(bar, [&](ProgressState& b) { b.busy = busy; })) DrawBar(bar);
}

void ShownWindow::SetPlace(Control control, const Rect& place) {
  if (state_.SetPlace(control, place)) DrawPlace(control, place);
}

void ShownWindow::SetLine(Control line, const LineEnds& ends) {
  if (state_.SetLine(line, ends)) DrawLine(line, ends);
}

}  // namespace norvex
