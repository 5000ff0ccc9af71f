#pragma once
// The screen over the main window: the core's port carried onto the controls, and the entry
// rows' view in List2.

#include <functional>
#include <string>
#include <string_view>

#include "base/screen_port.h"
#include "entries/entry_list.h"
#include "platform/api/window.h"

namespace norvex {

// Adds a line to the log (List1).
void Log(Window& window, std::u16string_view line);
// Adds a line to the log and selects it, so that the log scrolls to it.
void LogAndSelect(Window& window, std::u16string_view line);

class WindowScreen : public ScreenPort {
 public:
  // batch_running answers BatchRunning: the main window object keeps the batch's state. logged,
  // when given, runs after every call that may have added lines to the log (a line, a yield, a
  // message box), so that the log file can follow.
  WindowScreen(Window& window, std::function<bool()> batch_running,
               std::function<void()> logged = {});

  void Yield() override;
  bool BatchRunning() const override;
  void Log(std::u16string_view line) override;
  void LogAndSelect(std::u16string_view line) override;
  void ShowStatus(std::u16string_view text) override;
  void ShowStatusNow(std::u16string_view text) override;
  void SetPageProgressMax(int max) override;
  void ShowPageProgress(int position) override;
  void ShowStoring(bool storing) override;
  void StartOverallProgress(int max) override;
  void ShowOverallProgress(int value, std::u16string_view text) override;
  void Tell(std::u16string_view text) override;
  bool Confirm(std::u16string_view text) override;
  bool AskYes(std::u16string_view text) override;
  std::u16string StationChoice() const override;
  void MoveWindow(int left, int top) override;

 private:
  void Logged() const {
    if (logged_) logged_();
  }

  Window& window_;
  std::function<bool()> batch_running_;
  std::function<void()> logged_;
};

// List2 as a view of the entry rows: each new row appended and selected, replaced rows updated,
// removed rows removed.
class List2View : public EntryListView {
 public:
  explicit List2View(Window& window) : window_(window) {}

  void Appended(std::u16string_view row) override;
  void Replaced(size_t index, std::u16string_view row) override;
  void Removed(size_t index) override;
  void Cleared() override;

 private:
  Window& window_;
};

}  // namespace norvex
