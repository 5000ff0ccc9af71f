#pragma once
// The screen as a record: what the core showed, logged and asked, with scripted answers and a
// hook at every yield, so that a test can cancel the batch mid-run.

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/screen_port.h"
#include "entries/entry_list.h"

namespace norvex::testing {

class RecordingScreen : public ScreenPort {
 public:
  enum class Box { kTell, kConfirm, kAskYes };
  struct Message {
    std::u16string text;
    Box box;
    bool answer;  // OK or Yes
  };

  // The answer of the next message box: true for OK or Yes. Without one a box takes its first
  // button (OK, Yes).
  void QueueAnswer(bool answer) { answers_.push_back(answer); }
  // Runs at every Yield(); a yield from inside it does not run it again.
  void SetYieldHook(std::function<void()> hook) { yield_hook_ = std::move(hook); }

  void Yield() override;
  bool BatchRunning() const override { return running; }
  void Log(std::u16string_view line) override { log.emplace_back(line); }
  void LogAndSelect(std::u16string_view line) override;
  void ShowStatus(std::u16string_view text) override;
  void ShowStatusNow(std::u16string_view text) override;
  void SetPageProgressMax(int max) override { page_max = max; }
  void ShowPageProgress(int position) override { page_value = position; }
  void ShowStoring(bool on) override;
  void StartOverallProgress(int max) override;
  void ShowOverallProgress(int value, std::u16string_view text) override;
  void Tell(std::u16string_view text) override { Ask(text, Box::kTell); }
  bool Confirm(std::u16string_view text) override { return Ask(text, Box::kConfirm); }
  bool AskYes(std::u16string_view text) override { return Ask(text, Box::kAskYes); }
  std::u16string StationChoice() const override { return choice; }
  void MoveWindow(int left, int top) override { window_moves.push_back({left, top}); }

  // What the core reads: an idle window until a test starts the batch.
  bool running = false;
  std::u16string choice;

  std::vector<std::u16string> log;
  int selected = -1;  // the log line selected last
  std::u16string status;
  std::vector<std::u16string> statuses;  // every status shown, in order
  int statuses_painted = 0;              // those shown with ShowStatusNow
  int page_max = 0;
  int page_value = 0;
  bool storing = false;
  int overall_max = 0;
  int overall_value = 0;
  std::vector<std::u16string> overall_texts;
  std::vector<Message> messages;
  struct Place {
    int left, top;
    bool operator==(const Place&) const = default;
  };
  std::vector<Place> window_moves;
  int yields = 0;

 private:
  bool Ask(std::u16string_view text, Box box);

  std::deque<bool> answers_;
  std::function<void()> yield_hook_;
  bool in_yield_hook_ = false;
};

// An entry list's view that mirrors the rows it is told of and records each kind of change.
class RecordingRowsView : public EntryListView {
 public:
  void Appended(std::u16string_view row) override;
  void Replaced(size_t index, std::u16string_view row) override;
  void Removed(size_t index) override;
  void Cleared() override;

  std::vector<std::u16string> rows;
  int selected = -1;  // the row appended last
  // Called after each change with its kind: "add", "set", "remove", "clear".
  std::function<void(const std::string& change)> on_change;

 private:
  void Changed(const std::string& change);
};

}  // namespace norvex::testing
