#pragma once
// The log file, written as the run goes: the lines logged so far stand in "<log file>.tmp", so
// that a run that is killed leaves its log up to that point there; the run's end puts the file
// in place of the log file in one step, as a whole file is replaced.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/replace_file.h"
#include "platform/api/charset.h"
#include "platform/api/window.h"

namespace norvex {

// The line as the log file and stderr show it: a control character other than TAB (a NUL or a
// line break that came in with a settings line, the CR that opens the end-time error line)
// becomes "?", so that every line stays one line of text.
std::u16string VisibleLogLine(std::u16string_view line);

class LogFile {
 public:
  // file is the log file; calls the system's (nullptr) or a test's.
  LogFile(const Charset& charset, std::filesystem::path file, ReplaceCalls* calls = nullptr);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Starts the temporary file. When it cannot be written, from here or later, Finish writes the
  // whole log in one go instead, and says why that failed too.
  void Open();
  // Appends the lines of List1 that are not in the file yet.
  void Append(const Window& window);
  // Appends the rest and puts the file in place of the log file; nullopt when it is there. A
  // failure leaves no temporary file behind.
  std::optional<ReplaceFailure> Finish(const Window& window);

 private:
  // The lines of List1 from first on, in the file's code page, each ending in CR LF.
  std::string Bytes(const Window& window, int first) const;
  // Gives the temporary file up; Finish then writes the whole log.
  void Abandon();

  const Charset& charset_;
  std::filesystem::path file_;
  std::unique_ptr<ReplaceCalls> own_calls_;
  ReplaceCalls* calls_;
  std::filesystem::path target_;   // where the links of file_ lead
  std::filesystem::path partial_;  // target_ + ".tmp"
  bool open_ = false;
  int written_ = 0;  // lines of List1 in the file
};

}  // namespace norvex
