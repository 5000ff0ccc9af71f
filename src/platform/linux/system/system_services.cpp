#include "platform/linux/system/system_services.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "base/names.h"
#include "platform/common/process/process_exit.h"
#include "platform/linux/system/folder_lock.h"
#include "platform/linux/system/termination.h"

extern char** environ;

namespace norvex {

namespace fs = std::filesystem;

namespace {

// xdg-open reads a leading '-' as an option; "./" keeps such a relative name a file name.
std::string OpenerArgument(const fs::path& path) {
  std::string text = path.string();
  if (!text.empty() && text.front() == '-') text.insert(0, "./");
  return text;
}

// An ignored signal stays ignored across exec: the opener, a shell script, gets back the default
// of the SIGPIPE that the program ignores, or its pipelines would not end when a reader does.
bool PrepareOpenerSignals(posix_spawnattr_t& attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  return posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0;
}

bool StartOpener(const fs::path& path, const fs::path& directory) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
  const bool prepared =
      PrepareOpenerSignals(attributes) &&
      (directory.empty() || posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0);
  std::string program = "xdg-open";
  std::string argument = OpenerArgument(path);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error =
      prepared ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ) : -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return false;
  // Nobody waits for the opener; a detached waiter keeps it from lingering as a zombie.
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The opener did start; without a thread it stays a zombie until this process ends.
  }
  return true;
}

}  // namespace

DateTime SystemClock::Now() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
  return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour,        local.tm_min,     local.tm_sec};
}

int64_t SystemClock::UnixSeconds() const { return static_cast<int64_t>(std::time(nullptr)); }

SystemEnvironment::SystemEnvironment(int argc, char** argv) {
  // Arguments are joined by single spaces without quoting: "a b" and "c" give "a b c".
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (i > 1) command_line_ += ' ';
    command_line_ += argv[i];
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) {
    program_folder_ = exe.parent_path();
  } else if (argc > 0 && argv[0] != nullptr) {
    // A relative argv[0] is resolved against the working folder at this moment.
    fs::path given = fs::absolute(argv[0], ec);
    if (ec) given = argv[0];
    program_folder_ = given.parent_path();
  }
}

std::optional<std::string> SystemEnvironment::Variable(const std::string& name) const {
  if (const auto it = private_.find(name); it != private_.end()) return it->second;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SystemEnvironment::TakePrivately(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return;
  // The value is copied before unsetenv, which may invalidate the pointer from getenv. A second
  // call for the same name finds nothing and keeps this copy.
  private_[name] = value;
  unsetenv(name.c_str());
}

std::string SystemEnvironment::CommandLine() const { return command_line_; }

fs::path SystemEnvironment::ProgramFolder() const { return program_folder_; }

FolderLock SystemEnvironment::LockWorkingFolder() {
  return LockForLifetime(kLockFileName, &lock_failure_);
}

bool SystemEnvironment::ErrorIsTerminal() const { return ::isatty(STDERR_FILENO) == 1; }

void SystemEnvironment::EndProcess(int status) {
  FlushAndExit(TerminationSignals().ExitStatus(status));
}

bool XdgShell::OpenFile(const fs::path& file, const fs::path& directory) {
  return StartOpener(file, directory);
}

bool XdgShell::OpenFolder(const fs::path& folder) { return StartOpener(folder, {}); }

}  // namespace norvex
