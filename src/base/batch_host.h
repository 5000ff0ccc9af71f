#pragma once
// What the parser, the post-processing and the database writer need of the window while a batch
// runs, and nothing more: they never see the controls themselves.

#include <string_view>

namespace norvex {

class BatchHost {
 public:
  virtual ~BatchHost() = default;

  // Handles pending window events; a cancel click may run from inside this call.
  virtual void Yield() = 0;
  // Adds a line to the log.
  virtual void Log(std::u16string_view line) = 0;
  // Adds a line to the log and selects it, so that the log scrolls to it.
  virtual void LogAndSelect(std::u16string_view line) = 0;
  // False once the batch has been cancelled.
  virtual bool BatchRunning() const = 0;
  // The one-word state of the batch (Text1).
  virtual void ShowStatus(std::u16string_view text) = 0;
  // How far into the page the search has come (ProgressBar1).
  virtual void ShowPageProgress(int position) = 0;
  // The busy display while a station is written: on, it also fills ProgressBar1.
  virtual void ShowStoring(bool storing) = 0;
};

}  // namespace norvex
