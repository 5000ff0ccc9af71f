/*
 * Starts programs with fork and execv for the tests, gathers what they print and reaps them.
 * StartChild returns the pid at once, and its caller passes that on to WaitForChild or StopChild;
 * RunChildWatched starts, reads and waits in one call. Both starters change directory and
 * environment in the child, between fork and execv, so the test process keeps its own.
 * WaitForChild falls back on StopChild when the time is up.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace norvex::testing {

namespace {

// Takes the status of an ended child only, since WTERMSIG means nothing otherwise. An exit with 3
// gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
int StatusOf(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

EnvironmentChanges WithoutDisplay(const std::filesystem::path& home) {
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt},
          {"HOME", home.string()}};
}

void ApplyEnvironmentChanges(const EnvironmentChanges& changes) {
  for (const auto& [name, value] : changes) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

pid_t StartChild(const std::vector<std::string>& args, const std::filesystem::path& dir,
                 const EnvironmentChanges& changes, const std::filesystem::path& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The directory changes first, so a relative output path or args[0] is resolved inside dir.
    // _exit skips the exit handlers and stream buffers that fork copied from the test process.
    if (chdir(dir.c_str()) != 0) _exit(126);
    ApplyEnvironmentChanges(changes);
    if (!output.empty()) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer at the end of the array; the strings themselves still belong to
    // args.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

WatchedRun RunChildWatched(const std::vector<std::string>& args, const std::filesystem::path& dir,
                           const EnvironmentChanges& changes, bool terminal) {
  int reader = -1;
  int writer = -1;
  if (terminal) {
    reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) return {};
    writer = open(ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    reader = ends[0];
    writer = ends[1];
  }
  if (writer < 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(writer, 1);
    dup2(writer, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    ApplyEnvironmentChanges(changes);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While this process held its own copy of the writing end, a pipe would never report its end.
  close(writer);
  WatchedRun run;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  for (;;) {
    pollfd ready{reader, POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          give_up - std::chrono::steady_clock::now())
                                          .count());
    if (left <= 0) break;
    if (poll(&ready, 1, left) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The end: 0 from a pipe, EIO from a terminal whose other side every process has closed.
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  run.status = WaitForChild(pid);
  return run;
}

std::optional<int> WaitForChild(pid_t pid, int timeout_ms) {
  std::optional<int> status;
  WaitUntil(
      [&] {
        int wait_status = 0;
        const pid_t result = waitpid(pid, &wait_status, WNOHANG);
        if (result == pid) status = StatusOf(wait_status);
        // No such child to wait for: 255 ends the wait at once.
        if (result < 0) status = 255;
        return status.has_value();
      },
      timeout_ms);
  if (!status) StopChild(pid);
  return status;
}

void StopChild(pid_t pid) {
  // kill would take 0 as the caller's process group and -1 as every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Nonzero covers both the reaped child and the error for one already gone.
  if (WaitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) != 0; }, 5000)) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

DateTime Today() {
  // At 20:00 UTC on 1 March it is 05:00 on 2 March at +0900, so the answer is 2 March.
  const DateTime now = GuideTime(static_cast<int64_t>(std::time(nullptr)), "+0900");
  return {now.year, now.month, now.day};
}

}  // namespace norvex::testing
