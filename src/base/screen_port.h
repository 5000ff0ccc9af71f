#pragma once
// The core's one port to the screen: what a batch and the database menu show and ask while they
// run, and nothing of the controls themselves. The shell implements it over the main window;
// tests record it.

#include <string>
#include <string_view>

namespace norvex {

class ScreenPort {
 public:
  virtual ~ScreenPort() = default;

  // Handles pending window events; a cancel click or a menu command may run from inside it.
  virtual void Yield() = 0;
  // True while a batch runs and has not been cancelled.
  virtual bool BatchRunning() const = 0;

  // Adds a line to the log.
  virtual void Log(std::u16string_view line) = 0;
  // Adds a line to the log and selects it, so that the log scrolls to it.
  virtual void LogAndSelect(std::u16string_view line) = 0;

  // The one-word state of the batch (Text1).
  virtual void ShowStatus(std::u16string_view text) = 0;
  // ShowStatus, painted at once: the call that follows holds the message loop for a while.
  virtual void ShowStatusNow(std::u16string_view text) = 0;

  // The page progress (ProgressBar1): its length, and how far the work has come.
  virtual void SetPageProgressMax(int max) = 0;
  virtual void ShowPageProgress(int position) = 0;
  // The busy display while a station is written: on, it also fills the page progress.
  virtual void ShowStoring(bool storing) = 0;

  // The overall progress (ProgressBar2 and Text2): set to 0 of max, then to a value with the
  // text beside it.
  virtual void StartOverallProgress(int max) = 0;
  virtual void ShowOverallProgress(int value, std::u16string_view text) = 0;

  // Message boxes; each waits for its answer. Tell has OK alone; Confirm has OK and Cancel and
  // is true for OK (closing the box is Cancel); AskYes has Yes and No and is true for Yes.
  virtual void Tell(std::u16string_view text) = 0;
  virtual bool Confirm(std::u16string_view text) = 0;
  virtual bool AskYes(std::u16string_view text) = 0;

  // What stands in the day-range box (Combo1): a station code typed there for the database
  // menu.
  virtual std::u16string StationChoice() const = 0;

  // Moves the main window to a place on the desktop, out of the way of a browser.
  virtual void MoveWindow(int left, int top) = 0;
};

}  // namespace norvex
