#pragma once
// Programs started from a command line without a shell, and their exit codes.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/names.h"
namespace norvex {

// Starts programs and reads their exit codes without blocking. Each started child is reaped
// when its end is read, so none stays behind as a zombie.
class ChildProcesses {
 public:
  // The environment variables that a started program never sees.
  static constexpr std::string_view kWithheldVariables[] = {kPasswordVariable};

  // Starts the program named by the command line's first word (searched in PATH when it holds
  // no slash) with the rest as arguments. Its standard input is /dev/null, it inherits no other
  // descriptor beyond the standard three, and its signals start at their defaults. Throws
  // DesktopError naming the command line and the reason when the program cannot be run.
  int64_t Start(std::string_view command_line);
  // The exit code (128 + N for a program ended by signal N), or nullopt while it runs. A
  // process that was not started here, or whose end was already read, reads as ended with 0.
  std::optional<int> ExitCode(int64_t process_id);

 private:
  std::set<pid_t> running_;
};

}  // namespace norvex
