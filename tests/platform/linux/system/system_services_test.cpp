#include "platform/linux/system/system_services.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/system/folder_lock.h"
#include "platform/linux/system/termination.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace std::chrono_literals;

// Sets an environment variable for the scope, restoring the earlier value after.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

SystemEnvironment MakeEnvironment(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return SystemEnvironment(static_cast<int>(args.size()), argv.data());
}

TEST(SystemEnvironmentTest, CommandLineJoinsArgumentsAfterTheProgramByOneBlank) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{"norvex4"}, ""},
      {{"norvex4", "AUTO"}, "AUTO"},
      {{"norvex4", "-x", "auto run", "AUTO"}, "-x auto run AUTO"},
      {{"norvex4", "", "AUTO"}, " AUTO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeEnvironment(c.args).CommandLine(), c.expected)
        << "with " << c.args.size() << " arguments";
  }
}

TEST(SystemEnvironmentTest, ProgramFolderIsTheRunningBinarysFolderWhateverArgv0Says) {
  // glibc keeps argv[0] as the test was started; ctest starts it by its full path.
  const fs::path started_as = fs::weakly_canonical(fs::absolute(program_invocation_name));
  for (const std::string& argv0 : {std::string("/nowhere/norvex4"), std::string("norvex4")}) {
    const fs::path folder = MakeEnvironment({argv0}).ProgramFolder();
    EXPECT_EQ(folder, started_as.parent_path()) << "argv[0] " << argv0;
  }
}

TEST(SystemEnvironmentTest, VariableTellsUnsetFromEmpty) {
  SystemEnvironment env = MakeEnvironment({"norvex4"});
  {
    ScopedVariable set("NORVEX_TEST_VARIABLE", "pass word");
    EXPECT_EQ(env.Variable("NORVEX_TEST_VARIABLE"), "pass word");
  }
  EXPECT_EQ(env.Variable("NORVEX_TEST_VARIABLE"), std::nullopt);
  ScopedVariable empty("NORVEX_TEST_VARIABLE", "");
  EXPECT_EQ(env.Variable("NORVEX_TEST_VARIABLE"), "");
}

TEST(SystemEnvironmentTest, APrivateVariableLeavesTheEnvironmentButStaysReadable) {
  ScopedVariable set("NORVEX_TEST_SECRET", "s3cret");
  SystemEnvironment env = MakeEnvironment({"norvex4"});
  env.TakePrivately("NORVEX_TEST_SECRET");
  env.TakePrivately("NORVEX_TEST_NEVER_SET");
  EXPECT_EQ(std::getenv("NORVEX_TEST_SECRET"), nullptr);
  EXPECT_EQ(env.Variable("NORVEX_TEST_SECRET"), "s3cret");
  EXPECT_EQ(env.Variable("NORVEX_TEST_NEVER_SET"), std::nullopt);
}

TEST(SystemEnvironmentTest, EndProcessFlushesPendingOutputAndExitsWithTheStatus) {
  TempDir dir;
  const fs::path out = dir / "out.txt";
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(99);
    std::cout << "from cout;";
    std::printf("from stdio");
    MakeEnvironment({"norvex4"}).EndProcess(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(ReadFile(out), "from cout;from stdio");
}

TEST(SystemClockTest, NowIsLocalTime) {
  // A fixed zone without tzdata: nine hours ahead of UTC, no daylight saving.
  ScopedVariable zone("TZ", "JST-9");
  tzset();
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const DateTime now = SystemClock().Now();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  const int64_t shown = ToSerialSeconds(now);
  EXPECT_GE(shown, before + 9 * 3600);
  EXPECT_LE(shown, after + 9 * 3600);
}

// Test fixture: PATH leads to a fake xdg-open that writes its arguments (NUL-terminated) and its
// working folder to a file.
class XdgShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(bin_);
    WriteOpener();
  }

  void WriteOpener() {
    const fs::path script = bin_ / "xdg-open";
    WriteFile(script,
              "#!/bin/sh\n"
              "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; pwd; } > '" +
                  (dir_ / "record.tmp").string() + "'\n" + "/bin/mv '" +
                  (dir_ / "record.tmp").string() + "' '" + record_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  // The arguments and the working folder the fake opener saw, once it has run.
  struct Record {
    std::vector<std::string> args;
    std::string working_folder;
  };
  std::optional<Record> WaitForRecord() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(record_)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    const std::string text = ReadFile(record_);
    fs::remove(record_);
    Record record;
    size_t start = 0;
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
      record.args.push_back(text.substr(start, nul - start));
    }
    record.working_folder = text.substr(start);
    if (!record.working_folder.empty() && record.working_folder.back() == '\n') {
      record.working_folder.pop_back();
    }
    return record;
  }

  TempDir dir_;
  const fs::path bin_ = dir_ / "bin";
  const fs::path record_ = dir_ / "record.txt";
  ScopedVariable path_{"PATH", (dir_ / "bin").string()};
  XdgShell shell_;
};

// Children of this process that still exist, zombies included.
std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) {
      children.push_back(std::atoi(entry->d_name));
    }
  }
  closedir(proc);
  return children;
}

bool WaitUntilNoChildren() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ChildProcesses().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(XdgShellTest, HandsThePathOverAsOneUntouchedArgument) {
  const fs::path folder = dir_ / "a folder; with \"quotes\"";
  fs::create_directory(folder);
  const fs::path paths[] = {
      folder / "log file 'x'; rm -rf ~ $(id) `id` | cat > y.txt",
      folder / "ログ　ファイル.txt",
  };
  for (const fs::path& path : paths) {
    ASSERT_TRUE(shell_.OpenFile(path, folder));
    const std::optional<Record> record = WaitForRecord();
    ASSERT_TRUE(record) << "the opener did not run for " << path;
    EXPECT_EQ(record->args, std::vector<std::string>{path.string()});
    EXPECT_EQ(record->working_folder, folder.string());
  }
  ASSERT_TRUE(shell_.OpenFolder(folder));
  const std::optional<Record> record = WaitForRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->args, std::vector<std::string>{folder.string()});
  EXPECT_EQ(record->working_folder, fs::current_path().string());
  EXPECT_TRUE(WaitUntilNoChildren()) << "an opener was left unreaped";
}

TEST_F(XdgShellTest, RelativeNameStartingWithADashIsNotReadAsAnOption) {
  ASSERT_TRUE(shell_.OpenFile("--version", dir_.path()));
  const std::optional<Record> record = WaitForRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->args, std::vector<std::string>{"./--version"});
  EXPECT_TRUE(WaitUntilNoChildren());
}

TEST_F(XdgShellTest, ReportsAnOpenerThatCannotStart) {
  fs::remove(bin_ / "xdg-open");
  EXPECT_FALSE(shell_.OpenFolder(dir_.path()));
  fs::create_directory(bin_ / "xdg-open");  // a folder by that name is no program either
  EXPECT_FALSE(shell_.OpenFile(dir_ / "log.txt", dir_.path()));
  // A missing working folder fails the start instead of opening in the wrong place.
  fs::remove(bin_ / "xdg-open");
  WriteOpener();
  EXPECT_FALSE(shell_.OpenFile(dir_ / "log.txt", dir_ / "missing"));
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_TRUE(WaitUntilNoChildren());
}

TEST(FolderLockTest, OneHolderAtATimeAndTheLockDiesWithItsProcess) {
  TempDir dir;
  const fs::path file = dir / "norvex4.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const char held = LockForLifetime(file) == FolderLock::kHeld ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = write(ready[1], &held, 1);
    pause();
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  EXPECT_EQ(LockForLifetime(file), FolderLock::kTaken);
  EXPECT_EQ(LockForLifetime(file), FolderLock::kTaken);  // a refused try leaves nothing held
  // A holder killed outright still lets go.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(LockForLifetime(file), FolderLock::kHeld);
  EXPECT_EQ(LockForLifetime(file), FolderLock::kTaken);  // another open of the file is another run
}

// A run started as a user who owns neither the folder nor its lock file (nobody, when the tests
// run as root): what it got, and it holds that until it is killed.
class OtherUsersRun {
 public:
  explicit OtherUsersRun(const fs::path& lock) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      constexpr uid_t kNobody = 65534;
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(1);
      }
      std::string reason;
      const FolderLock got = LockForLifetime(lock, &reason);
      const char c = got == FolderLock::kHeld ? 'h' : got == FolderLock::kTaken ? 't' : 'u';
      const char told = got != FolderLock::kUnavailable || !reason.empty() ? c : '?';
      [[maybe_unused]] const ssize_t n = write(ready[1], &told, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    if (read(ready[0], &got_, 1) != 1) got_ = 'x';
    close(ready[0]);
  }
  ~OtherUsersRun() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  OtherUsersRun(const OtherUsersRun&) = delete;
  OtherUsersRun& operator=(const OtherUsersRun&) = delete;
  // 'h' held, 't' taken by another, 'u' no lock to be had (with its reason).
  char got() const { return got_; }

 private:
  pid_t pid_ = -1;
  char got_ = 0;
};

TEST(FolderLockTest, ALockFileOrFolderThatCannotBeWrittenStillKeepsASecondRunOut) {
  struct Case {
    const char* what;
    bool lock_file;          // norvex4.lock exists, readable by all, writable by nobody
    fs::perms folder_perms;  // of the working folder, owned by the tests' user
    char first;
    char second;
  };
  using P = fs::perms;
  const P read_only = P::owner_read | P::owner_exec | P::group_read | P::group_exec |
                      P::others_read | P::others_exec;
  const P open_to_all = read_only | P::owner_write;
  const P exec_only = P::owner_exec | P::group_exec | P::others_exec;
  for (const Case& c : {
           Case{"a lock file of another user", true, open_to_all, 'h', 't'},
           Case{"a read-only folder without a lock file", false, read_only, 'h', 't'},
           Case{"a folder that can be neither read nor written", false, exec_only, 'u', 'u'},
       }) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = dir / "work";
    fs::create_directory(folder);
    const fs::path lock = folder / "norvex4.lock";
    if (c.lock_file) {
      WriteFile(lock, "");
      fs::permissions(lock, P::owner_read | P::group_read | P::others_read);
    }
    fs::permissions(folder, c.folder_perms);
    {
      OtherUsersRun first(lock);
      EXPECT_EQ(first.got(), c.first);
      OtherUsersRun second(lock);
      EXPECT_EQ(second.got(), c.second);
    }
    // Once the first has ended, the next run has the folder.
    if (c.first == 'h') {
      EXPECT_EQ(OtherUsersRun(lock).got(), 'h');
    }
    fs::permissions(folder, open_to_all);
  }
}

TEST(TerminationSignals, ASignalIsRememberedAndWakesTheEventLoop) {
  TerminationSignals signals;
  signals.Install();
  TerminationSignals().Install();  // a second call changes nothing
  ASSERT_FALSE(signals.Pending());
  ASSERT_EQ(signals.ExitStatus(3), 3);
  ASSERT_EQ(raise(SIGHUP), 0);  // caught: the test program goes on
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(TerminationSignals::Number(), SIGHUP);  // the first one counts
  EXPECT_TRUE(signals.Pending());
  EXPECT_EQ(signals.Description(), u"シグナル 1");
  EXPECT_EQ(signals.ExitStatus(3), 128 + SIGHUP);
  char bytes[8];
  EXPECT_EQ(read(TerminationSignals::NotifyDescriptor(), bytes, sizeof bytes), 2);
}

}  // namespace
}  // namespace norvex
