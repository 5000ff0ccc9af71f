/*
 * Starts programs through posix_spawnp and later collects their exit codes by process id. Start
 * splits the command line, filters the environment, prepares the child's signals and descriptors,
 * and records the new pid in running_. ExitCode polls only pids in that set and removes each once
 * its end is known, so a code can be read once.
 */
#include "platform/linux/x11/child_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/api/desktop.h"
#include "platform/common/process/command_line.h"

extern char** environ;

namespace norvex {

namespace {

bool Withheld(std::string_view entry) {
  for (std::string_view name : ChildProcesses::kWithheldVariables) {
    // The name must be followed directly by '=': for a name AB, "AB=1" is withheld but "ABC=1" is
    // passed on. The strict size test keeps the index in range.
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return true;
    }
  }
  return false;
}

[[noreturn]] void CannotStart(std::string_view command_line, int error) {
  throw DesktopError("プログラムを起動できません [" + std::string(command_line) +
                     "]: " + std::strerror(error));
}

// posix_spawn's attribute and action objects, released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributes_ok_ = posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributes_ok_) posix_spawnattr_destroy(&attributes_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error of the first step that failed.
  int Prepare() {
    if (!attributes_ok_ || !actions_ok_) return ENOMEM;
    // The window thread may block or ignore signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so these are reset explicitly.
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGCHLD}) {
      sigaddset(&defaults, number);
    }
    int error = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (error == 0) {
      error =
          posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (error == 0) {
      error = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    }
    // The database, the folder's lock and the X connection stay with this process.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return error;
  }

  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  bool attributes_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

int64_t ChildProcesses::Start(std::string_view command_line) {
  std::vector<std::string> words = SplitCommandLine(command_line);
  if (words.empty() || words.front().empty()) CannotStart(command_line, ENOENT);
  std::vector<char*> argv;
  // argv points into the strings of words, which must stay unchanged until the spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!Withheld(*entry)) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  SpawnSetup setup;
  if (const int error = setup.Prepare(); error != 0) CannotStart(command_line, error);
  pid_t pid = 0;
  // glibc's posix_spawnp reports a failed exec as its own result and reaps that child.
  const int error =
      posix_spawnp(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), envp.data());
  if (error != 0) CannotStart(command_line, error);
  // Only pids recorded here are ever waited for, so children started by other code keep their exit
  // status.
  running_.insert(pid);
  return pid;
}

std::optional<int> ChildProcesses::ExitCode(int64_t process_id) {
  const auto found = running_.find(static_cast<pid_t>(process_id));
  // The full id is compared as well, because the cast to pid_t can narrow it: 4294967301 would
  // otherwise match pid 5.
  if (found == running_.end() || process_id != *found) return 0;
  int status = 0;
  pid_t result = 0;
  do {
    result = waitpid(*found, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // WNOHANG yields 0 while the child runs; its entry stays for the next poll.
  if (result == 0) return std::nullopt;
  // Once reaped, the pid may be reused by the kernel, so it must not be waited for again.
  running_.erase(found);
  if (result < 0) return 0;  // reaped elsewhere: its code is gone
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, number 9, reads as 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

}  // namespace norvex
