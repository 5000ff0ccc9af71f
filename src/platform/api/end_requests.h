#pragma once
// Requests from outside to end the process (a scheduler's time limit, Ctrl+C, the end of the
// session): they are noted, so that the process ends through its exit sequence and its log is
// written. Implementations: the POSIX signals (linux/system/termination.h), the console and
// session events of Windows (windows/win32_system.h).

#include <string>

namespace norvex {

class EndRequests {
 public:
  virtual ~EndRequests() = default;
  // Starts catching the requests; safe to call more than once.
  virtual void Install() = 0;
  // Whether a request has come; any thread may ask.
  virtual bool Pending() const = 0;
  // What the log calls the first request: "シグナル 15", "Ctrl+C", "ログオフ".
  virtual std::u16string Description() const = 0;
  // status, or once a request has come 128 + the number of the POSIX signal that stands for it
  // (the shell's convention, so that a scheduler can tell a cut run from a whole one).
  virtual int ExitStatus(int status) const = 0;
};

}  // namespace norvex
