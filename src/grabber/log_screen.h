#pragma once
// The grabber's screen: no window. The log goes out as UTF-8 lines (with --quiet it is kept
// back and goes out only when the run fails), a message box is logged and takes its first
// button, as in an unattended run, and the batch runs until an end request comes.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/screen_port.h"

namespace norvex::grabber {

class LogScreen : public ScreenPort {
 public:
  using LineWriter = std::function<void(std::string_view utf8_line)>;

  // write gets every line with its line break; end_requested tells when to stop.
  LogScreen(LineWriter write, bool quiet, std::function<bool()> end_requested);

  // With --quiet: writes out every line kept back.
  void WriteKeptLines();

  void Yield() override {}
  bool BatchRunning() const override { return !end_requested_(); }
  void Log(std::u16string_view line) override;
  void LogAndSelect(std::u16string_view line) override { Log(line); }
  void ShowStatus(std::u16string_view) override {}
  void ShowStatusNow(std::u16string_view) override {}
  void SetPageProgressMax(int) override {}
  void ShowPageProgress(int) override {}
  void ShowStoring(bool) override {}
  void StartOverallProgress(int) override {}
  void ShowOverallProgress(int, std::u16string_view) override {}
  void Tell(std::u16string_view text) override;
  bool Confirm(std::u16string_view text) override;
  bool AskYes(std::u16string_view text) override;
  // No box to type a station code in.
  std::u16string StationChoice() const override { return {}; }
  void MoveWindow(int, int) override {}

 private:
  LineWriter write_;
  bool quiet_;
  std::function<bool()> end_requested_;
  std::vector<std::string> kept_;
};

}  // namespace norvex::grabber
