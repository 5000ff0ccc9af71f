#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace norvex::testing {

namespace {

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

pid_t StartChild(const std::vector<std::string>& args, const std::filesystem::path& dir,
                 const EnvironmentChanges& changes, const std::filesystem::path& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : changes) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (!output.empty()) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> WaitForChild(pid_t pid, int timeout_ms) {
  std::optional<int> status;
  WaitUntil(
      [&] {
        int wait_status = 0;
        const pid_t result = waitpid(pid, &wait_status, WNOHANG);
        if (result == pid) status = StatusOf(wait_status);
        if (result < 0) status = 255;
        return status.has_value();
      },
      timeout_ms);
  if (!status) StopChild(pid);
  return status;
}

void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) != 0; }, 5000)) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

DateTime Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace norvex::testing
