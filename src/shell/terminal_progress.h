#pragma once
// The progress of a batch on a terminal, for an unattended run started by hand: every call
// passes through to the screen it decorates, and one line, drawn again in place, shows the day
// of the range, the station in hand and the programmes stored so far.

#include <functional>
#include <string>
#include <string_view>

#include "base/app_state.h"
#include "base/screen_port.h"

namespace norvex {

class TerminalProgress : public ScreenPort {
 public:
  // state is read for the day's date, the stations and the counts; write takes UTF-8 text for
  // the terminal.
  TerminalProgress(ScreenPort& screen, const AppState& state,
                   std::function<void(std::string_view)> write);
  // Finish.
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Empties the line, so that other output to the terminal starts at its left; the next change
  // draws it again.
  void Interrupt();
  // Draws the line a last time with the batch's counts and ends it; once.
  void Finish();

  void Yield() override { screen_.Yield(); }
  bool BatchRunning() const override { return screen_.BatchRunning(); }
  void Log(std::u16string_view line) override;
  void LogAndSelect(std::u16string_view line) override;
  void ShowStatus(std::u16string_view text) override { screen_.ShowStatus(text); }
  void ShowStatusNow(std::u16string_view text) override;
  void SetPageProgressMax(int max) override { screen_.SetPageProgressMax(max); }
  void ShowPageProgress(int position) override { screen_.ShowPageProgress(position); }
  void ShowStoring(bool storing) override { screen_.ShowStoring(storing); }
  void StartOverallProgress(int max) override { screen_.StartOverallProgress(max); }
  void ShowOverallProgress(int value, std::u16string_view text) override;
  void Tell(std::u16string_view text) override { screen_.Tell(text); }
  bool Confirm(std::u16string_view text) override { return screen_.Confirm(text); }
  bool AskYes(std::u16string_view text) override { return screen_.AskYes(text); }
  std::u16string StationChoice() const override { return screen_.StationChoice(); }
  void MoveWindow(int left, int top) override { screen_.MoveWindow(left, top); }

 private:
  // A new target date is the next day of the range, which starts with its download.
  bool NoticeNewDay();
  void Draw(std::u16string_view what);

  ScreenPort& screen_;
  const AppState& state_;
  std::function<void(std::string_view)> write_;
  DateTime date_;       // the target date of the day counted last
  int day_ = 0;         // days of the range begun, counted from 1
  bool drawn_ = false;  // a line stands on the terminal
  bool finished_ = false;
};

}  // namespace norvex
