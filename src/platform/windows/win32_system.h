#pragma once
// Windows' clock, environment and shell, and the requests to end: Ctrl+C and its kin on the
// console, the end of the logon or a shutdown.

#include <cstdint>
#include <map>
#include <string>

#include "platform/api/clock.h"
#include "platform/api/end_requests.h"
#include "platform/api/environment.h"
#include "platform/api/shell.h"

namespace norvex {

// Text between the system's UTF-16 and the UTF-8 the platform interfaces use.
std::string WideToUtf8(std::wstring_view wide);
std::wstring Utf8ToWide(std::string_view utf8);

class Win32Clock : public Clock {
 public:
  DateTime Now() const override;
  int64_t UnixSeconds() const override;
};

class Win32Environment : public Environment {
 public:
  // The command line as the system gives it (GetCommandLineW), split as the C runtime does.
  Win32Environment();
  std::optional<std::string> Variable(const std::string& name) const override;
  std::string CommandLine() const override { return command_line_; }
  std::filesystem::path ProgramFolder() const override { return program_folder_; }
  void TakePrivately(const std::string& name) override;
  // "norvex4.lock" in the working folder, opened with no sharing (read-only when it may not be
  // written): a second run's open fails with a sharing violation. Beside it a named mutex of the
  // folder itself, for a folder where the file can be opened by nobody. The handles are never
  // inherited, and the system closes them when the process ends, however it ends.
  FolderLock LockWorkingFolder() override;
  std::string FolderLockFailure() const override { return lock_failure_; }
  // Flushes the standard streams, then ends without running destructors or atexit handlers,
  // with the end request's status once one has come (Win32EndRequests::ExitStatus).
  [[noreturn]] void EndProcess(int status) override;

 private:
  std::string command_line_;
  std::filesystem::path program_folder_;
  std::map<std::string, std::string> private_;
  std::string lock_failure_;
};

// Opens files and folders with ShellExecuteW; does not wait.
class Win32Shell : public Shell {
 public:
  bool OpenFile(const std::filesystem::path& file, const std::filesystem::path& directory) override;
  bool OpenFolder(const std::filesystem::path& folder) override;
};

// Why the process was asked to end.
enum class EndRequest {
  kNone,
  kCtrlC,         // Ctrl+C or Ctrl+Break on the console
  kConsoleClose,  // the console window was closed
  kLogoff,        // the user's logon ends (WM_ENDSESSION, CTRL_LOGOFF_EVENT)
  kShutdown,      // the system shuts down
};

// The requests are process-wide: every object of this class sees the same ones.
class Win32EndRequests : public EndRequests {
 public:
  // Installs the console handler; safe to call more than once.
  void Install() override;
  bool Pending() const override { return Request() != EndRequest::kNone; }
  // The request's name: "Ctrl+C", "ログオフ", ...
  std::u16string Description() const override { return Name(Request()); }
  // status, or after a request the status of the POSIX signal that stands for it, so that a
  // scheduler sees a stopped run as on Linux: Ctrl+C 130 (SIGINT), the console closed and the
  // end of the logon 129 (SIGHUP), a shutdown 143 (SIGTERM).
  int ExitStatus(int status) const override;

  // The first request received, kNone while none has come.
  static EndRequest Request();
  // Records a request and posts kEndRequestMessage to the notify window (any thread).
  static void Raise(EndRequest request);
  // Records a request that the window's own thread handles at once.
  static void Record(EndRequest request);
  // The window (HWND) that gets kEndRequestMessage when a request comes from another thread.
  static void SetNotifyWindow(void* window);
  // The text for the log: "Ctrl+C", "ログオフ", ...
  static const char16_t* Name(EndRequest request);
};

// WM_APP + 1
inline constexpr unsigned kEndRequestMessage = 0x8000 + 1;

}  // namespace norvex
