#pragma once
// The operating system's clock, environment and shell.

#include <map>
#include <string>
#include <vector>

#include "platform/api/clock.h"
#include "platform/api/environment.h"
#include "platform/api/shell.h"

namespace norvex {

// Local wall-clock time.
class SystemClock : public Clock {
 public:
  DateTime Now() const override;
  int64_t UnixSeconds() const override;
};

class SystemEnvironment : public Environment {
 public:
  // The folder comes from /proc/self/exe; argv[0] serves only when that cannot be read.
  SystemEnvironment(int argc, char** argv);
  std::optional<std::string> Variable(const std::string& name) const override;
  void TakePrivately(const std::string& name) override;
  std::string CommandLine() const override;
  std::filesystem::path ProgramFolder() const override;
  // flock on "norvex4.lock" in the working folder and on the folder itself.
  FolderLock LockWorkingFolder() override;
  std::string FolderLockFailure() const override { return lock_failure_; }
  bool ErrorIsTerminal() const override;
  // Flushes the standard streams, then ends without running destructors or atexit handlers;
  // after a termination signal the status is 128 + its number.
  [[noreturn]] void EndProcess(int status) override;

 private:
  std::string command_line_;
  std::map<std::string, std::string> private_;
  std::filesystem::path program_folder_;
  std::string lock_failure_;
};

// Opens files and folders with xdg-open, started directly (no shell in between). The path is
// handed over as one argument; the opener is not waited for, but it is reaped when it ends.
class XdgShell : public Shell {
 public:
  bool OpenFile(const std::filesystem::path& file, const std::filesystem::path& directory) override;
  bool OpenFolder(const std::filesystem::path& folder) override;
};

}  // namespace norvex
