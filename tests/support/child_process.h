#pragma once
// Programs that a test starts (POSIX): starting them with a changed environment, waiting for
// their end, stopping them. The time limits guard against a hang only.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "tests/support/test_support.h"

namespace norvex::testing {

// Variables to set (a value) or remove (nullopt).
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// The environment of a run without a display, with HOME in home.
EnvironmentChanges WithoutDisplay(const std::filesystem::path& home);
// Sets or removes each variable of changes in this process (a child after fork).
void ApplyEnvironmentChanges(const EnvironmentChanges& changes);

// Starts args[0] (a path) with args in dir, the environment changed by changes, standard output
// and error appended to output when given.
pid_t StartChild(const std::vector<std::string>& args, const std::filesystem::path& dir,
                 const EnvironmentChanges& changes, const std::filesystem::path& output = {});
// What a child wrote to its standard output and error, and how it ended.
struct WatchedRun {
  std::optional<int> status;  // nullopt: it hung (and was killed)
  std::string output;
};
// Runs args[0] (a path) with args in dir, the environment changed by changes, its standard output
// and error on one pipe, or on a terminal (a pseudo-terminal) when terminal is true; reads them
// until every process that holds them (the child and whatever it started) has let go of them.
WatchedRun RunChildWatched(const std::vector<std::string>& args, const std::filesystem::path& dir,
                           const EnvironmentChanges& changes, bool terminal);
// Waits for the child: its exit status (128 + N for signal N), or nullopt when it still ran
// after timeout_ms (then it is killed and reaped).
std::optional<int> WaitForChild(pid_t pid, int timeout_ms = kHangGuardMs);
// Stops a child with SIGTERM, then SIGKILL after a while, and reaps it.
void StopChild(pid_t pid);

// The guide's date (Japan's, the settings' default zone), as a program started now reads it,
// whatever the machine's clock zone.
DateTime Today();

}  // namespace norvex::testing
