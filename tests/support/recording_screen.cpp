/*
 * Keeps what the core shows, logs and asks in plain fields that a test reads afterwards. Message
 * boxes take their answers from a queue filled beforehand, and hooks let the test act in the
 * middle of a run. The rows view changes its own copy first and then calls its hook, which thus
 * sees the new state.
 */
#include "tests/support/recording_screen.h"

namespace norvex::testing {

void RecordingScreen::Yield() {
  ++yields;
  // Nested yields are still counted, but the hook is not entered again.
  if (!yield_hook_ || in_yield_hook_) return;
  in_yield_hook_ = true;
  try {
    yield_hook_();
  } catch (...) {
    // Without this reset, one exception from the hook would keep it from running at any later
    // yield.
    in_yield_hook_ = false;
    throw;
  }
  in_yield_hook_ = false;
}

void RecordingScreen::LogAndSelect(std::u16string_view line) {
  log.emplace_back(line);
  selected = static_cast<int>(log.size()) - 1;
}

void RecordingScreen::ShowStatus(std::u16string_view text) {
  status = text;
  statuses.emplace_back(text);
}

void RecordingScreen::ShowStatusNow(std::u16string_view text) {
  ShowStatus(text);
  ++statuses_painted;
}

void RecordingScreen::ShowStoring(bool on) {
  storing = on;
  // Storing fills the page bar; switching it off leaves the bar where it is.
  if (on) page_value = page_max;
}

void RecordingScreen::StartOverallProgress(int max) {
  overall_max = max;
  overall_value = 0;
}

void RecordingScreen::ShowOverallProgress(int value, std::u16string_view text) {
  overall_value = value;
  overall_texts.emplace_back(text);
}

bool RecordingScreen::Ask(std::u16string_view text, Box box) {
  bool answer = true;
  // Tell comes through here too and uses up a queued answer, so a test has to queue one for it as
  // well when later answers matter.
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  messages.push_back({std::u16string(text), box, answer});
  return answer;
}

void RecordingRowsView::Appended(std::u16string_view row) {
  rows.emplace_back(row);
  selected = static_cast<int>(rows.size()) - 1;
  Changed("add");
}

void RecordingRowsView::Replaced(size_t index, std::u16string_view row) {
  // at throws std::out_of_range for a row that does not exist, before the hook is called.
  rows.at(index) = row;
  Changed("set");
}

void RecordingRowsView::Removed(size_t index) {
  // The index must be that of an existing row, as erase does not check it.
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
  Changed("remove");
}

void RecordingRowsView::Cleared() {
  rows.clear();
  selected = -1;
  Changed("clear");
}

void RecordingRowsView::Changed(const std::string& change) {
  if (on_change) on_change(change);
}

}  // namespace norvex::testing
