#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norvex {

// Thrown by test environments where a real one would end the process.
struct ProcessEnded {
  int status = 0;
};

enum class FolderLock {
  kHeld,         // this process has the working folder to itself
  kTaken,        // another run holds it
  kUnavailable,  // no lock at all can be had there: nobody could be kept out
};

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> Variable(const std::string& name) const = 0;
  // Keeps the variable's value for Variable and removes it from the process's environment, so
  // that no process started later inherits it (a password). Call before any thread or process
  // is started. A test's environment starts no process and keeps it as it is.
  virtual void TakePrivately(const std::string& name) { static_cast<void>(name); }
  // The command line after the program name, arguments joined by one blank.
  virtual std::string CommandLine() const = 0;
  // The folder that holds the program's executable.
  virtual std::filesystem::path ProgramFolder() const = 0;
  // Takes the working folder for this process until it ends, so that a second run there can be
  // refused. An environment of one process only (a test's) always holds it.
  virtual FolderLock LockWorkingFolder() { return FolderLock::kHeld; }
  // Why the last LockWorkingFolder gave kUnavailable, in the system's words.
  virtual std::string FolderLockFailure() const { return {}; }
  // Whether standard error is a terminal, where a person may watch a hand-run batch.
  virtual bool ErrorIsTerminal() const { return false; }
  // Ends the process at once with this exit status.
  [[noreturn]] virtual void EndProcess(int status) = 0;
};

}  // namespace norvex
