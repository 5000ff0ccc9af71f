/*
 * Checks the process environment, local clock and file opener of the Linux platform against the
 * real system: real variables, forked children, a real time zone and a script run from PATH.
 * Process-wide state is changed through ScopedVariable, whose destructor puts the old value back,
 * so a test's settings end with its scope. The opener tests run a fake xdg-open that records what
 * it was given; the test starts it through XdgShell, waits for the record, compares it, and then
 * usually waits until this process has no children left. The fake publishes its record by a
 * rename, which is what makes waiting for the file's existence enough.
 */
#include "platform/linux/system/system_services.h"

#include <dirent.h>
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

#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sets an environment variable for the scope, restoring the earlier value after.
class ScopedVariable {
 public:
  // Keeps the name as a bare pointer that the destructor uses again, so it must outlive the
  // object; the callers here pass literals.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // A variable that was set but empty is restored as empty; only one that was unset is removed
    // again.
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

// Builds a main-style argv whose closing null pointer is not counted in argc. The array and the
// strings it points into are local to this call, so what the tests ask of the result must not
// depend on them. An empty args gives argc 0 and a null argv[0].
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
  // An empty argument still gets its separating blank, so "" and "AUTO" join to " AUTO". Blanks
  // inside an argument stay unmarked: "auto run" reads like two words in the result.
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
  // Built before the variable is set, so the lookup below must see the environment as it is at the
  // time of the call, not as it was at construction.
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
  // Taking a variable that was never set must not turn it into an empty one; the last check
  // expects nullopt.
  env.TakePrivately("NORVEX_TEST_NEVER_SET");
  EXPECT_EQ(std::getenv("NORVEX_TEST_SECRET"), nullptr);
  EXPECT_EQ(env.Variable("NORVEX_TEST_SECRET"), "s3cret");
  EXPECT_EQ(env.Variable("NORVEX_TEST_NEVER_SET"), std::nullopt);
}

TEST(SystemEnvironmentTest, EndProcessFlushesPendingOutputAndExitsWithTheStatus) {
  TempDir dir;
  const fs::path out = dir / "out.txt";
  // The child inherits copies of unwritten buffers; without flushing both here, earlier test
  // output could be printed a second time by the child.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A status other than the expected 7 tells a failed redirection from a wrong EndProcess, and
    // _Exit leaves without flushing or running exit handlers.
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(99);
    // With stdout now a file, this short text can sit in a buffer until the process ends, so it
    // reaches the file only if EndProcess flushes. The two writes go through different libraries
    // to check that their order is kept too.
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
  // Makes the C library take up the new TZ; localtime_r, unlike localtime, need not do so itself.
  tzset();
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const DateTime now = SystemClock().Now();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  // The clock is read between two time() calls, so a second ticking over cannot fail the test.
  // Local time here runs 9 * 3600 = 32400 seconds ahead: with before 1000 and after 1001, shown
  // must lie in 33400 to 33401.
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

  // Writes to record.tmp and then renames it within the same folder, so record_ appears only when
  // complete. mv needs its full path because PATH holds nothing but bin_.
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
  // Removes the record after reading it, so that the next call waits for a new run instead of
  // finding the old one. Gives nullopt if no record appears in time.
  std::optional<Record> WaitForRecord() {
    if (!testing::WaitUntil([this] { return fs::exists(record_); })) return std::nullopt;
    const std::string text = ReadFile(record_);
    fs::remove(record_);
    Record record;
    size_t start = 0;
    // Each NUL ends one argument, and what follows the last is pwd's output: "a\0b\0/tmp\n" gives
    // the arguments a and b and the folder /tmp. Empty arguments and line breaks within arguments
    // survive this.
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
      record.args.push_back(text.substr(start, nul - start));
    }
    record.working_folder = text.substr(start);
    if (!record.working_folder.empty() && record.working_folder.back() == '\n') {
      record.working_folder.pop_back();
    }
    return record;
  }

  // Declaration order matters: the paths and PATH are derived from dir_, shell_ is constructed
  // with PATH already changed, and on destruction PATH is restored before dir_ goes.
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
    // Skips entries that are no process, and processes that ended since the folder was listed.
    if (!stat || !std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // For "12 (a b) S 7 ..." the scan starts behind the bracket and reads state S and parent 7; 12
    // is listed if 7 is this process.
    if (std::sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) {
      children.push_back(std::atoi(entry->d_name));
    }
  }
  closedir(proc);
  return children;
}

// Polls because an opener may still be finishing, or not yet reaped, when its record appears. It
// counts every child of the test process, so a test that forks must reap its own.
bool WaitUntilNoChildren() {
  return testing::WaitUntil([] { return ChildProcesses().empty(); });
}

TEST_F(XdgShellTest, HandsThePathOverAsOneUntouchedArgument) {
  const fs::path folder = dir_ / "a folder; with \"quotes\"";
  fs::create_directory(folder);
  // A shell given the first name would split it and run parts of it; the second has non-ASCII
  // letters and a wide blank.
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
  // OpenFolder is given no working folder, so the opener is expected to run in this process's own.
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

// The program ignores SIGPIPE, and an ignored signal stays ignored across exec: the opener, a
// shell script, must get the default back, or its pipelines would not end when a reader does.
TEST_F(XdgShellTest, TheOpenerDiesOfSigpipeThoughTheProgramIgnoresIt) {
  // PATH holds only the fake opener's folder.
  const std::string temporary = (dir_ / "record.tmp").string();
  // The inner shell sends itself SIGPIPE and the outer one records its status: 128 + 13 = 141 if
  // the signal killed it, 0 if it was still ignored. The single quotes leave $$ to the inner
  // shell, so that it signals itself.
  WriteFile(bin_ / "xdg-open", "#!/bin/sh\n/bin/sh -c 'kill -PIPE $$'\necho $? > '" + temporary +
                                   "'\n/bin/mv '" + temporary + "' '" + record_.string() + "'\n");
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  const bool started = shell_.OpenFolder(dir_.path());
  // Restored before any assertion can leave the test, or later tests would run with SIGPIPE
  // ignored.
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(testing::WaitUntil([this] { return fs::exists(record_); }));
  EXPECT_EQ(ReadFile(record_), std::to_string(128 + SIGPIPE) + "\n");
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
  // The opener works again at this point, so a record would mean it had run despite the missing
  // folder.
  EXPECT_FALSE(fs::exists(record_));
  // Failed starts must leave no child behind either.
  EXPECT_TRUE(WaitUntilNoChildren());
}

}  // namespace
}  // namespace norvex
