// Starting the browser command: what the started program gets (environment, descriptors,
// signals), failures to start, and reaping.

#include "platform/linux/x11/child_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/api/desktop.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Reads the exit code until the process has ended.
std::optional<int> WaitForExit(ChildProcesses& processes, int64_t pid) {
  std::optional<int> code;
  testing::WaitUntil([&] { return (code = processes.ExitCode(pid)).has_value(); });
  return code;
}

TEST(ChildProcesses, ArgumentsReachTheProgramAsSplitWithoutAShell) {
  TempDir dir;
  const fs::path script = dir / "args.sh";
  WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.out\"\n");
  fs::permissions(script, fs::perms::owner_all);
  ChildProcesses processes;
  const int64_t pid = processes.Start("\"" + script.string() +
                                      "\" \"a b\" c \"\" d\"e f\"g $(touch x) ;rm -rf ~ `id`");
  ASSERT_EQ(WaitForExit(processes, pid), 0);
  EXPECT_EQ(ReadFile(dir / "args.sh.out"), "[a b][c][][de fg][$(touch][x)][;rm][-rf][~][`id`]");
  EXPECT_FALSE(fs::exists("x"));
}

TEST(ChildProcesses, TheProgramGetsNoPasswordNoDescriptorsAndDefaultSignals) {
  TempDir dir;
  setenv("NORVEX_DB_PASSWORD", "secret", 1);
  setenv("NORVEX_DB_PASSWORD_HINT", "kept", 1);
  // A descriptor of this process that is not close-on-exec, at a number the child would keep.
  int leaked = -1;
  for (int i = 0; i < 8; ++i) leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 8);
  // A signal that this process blocks stays deliverable in the child.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);

  ChildProcesses processes;
  const std::string out = (dir / "env.txt").string();
  const int64_t probe = processes.Start("sh -c \"env > " + out + "; ls /proc/self/fd > " + out +
                                        ".fd; readlink /proc/self/fd/0 > " + out + ".in\"");
  ASSERT_EQ(WaitForExit(processes, probe), 0);
  const std::string env = ReadFile(out);
  EXPECT_EQ(env.find("NORVEX_DB_PASSWORD="), std::string::npos) << env;
  EXPECT_NE(env.find("NORVEX_DB_PASSWORD_HINT=kept"), std::string::npos) << env;
  EXPECT_EQ(ReadFile(out + ".in"), "/dev/null\n");
  // ls sees the three standard descriptors and the one it reads the folder with.
  EXPECT_EQ(ReadFile(out + ".fd"), "0\n1\n2\n3\n");

  // The signal goes to the program itself, once it runs in place of the forked copy.
  const int64_t sleeper = processes.Start("sleep 30");
  const fs::path comm = "/proc/" + std::to_string(sleeper) + "/comm";
  ASSERT_TRUE(testing::WaitUntil([&] { return ReadFile(comm) == "sleep\n"; }));
  ASSERT_EQ(kill(static_cast<pid_t>(sleeper), SIGTERM), 0);
  EXPECT_EQ(WaitForExit(processes, sleeper), 128 + SIGTERM);

  // The program ignores SIGPIPE; a program it starts still dies of it, and is said to.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  const int64_t piped = processes.Start("sh -c \"kill -PIPE $$; exit 0\"");
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(WaitForExit(processes, piped), 128 + SIGPIPE);

  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  unsetenv("NORVEX_DB_PASSWORD");
  unsetenv("NORVEX_DB_PASSWORD_HINT");
}

TEST(ChildProcesses, AnEndedProcessIsReadOnceThenReapedAndUnknownReadsAsZero) {
  ChildProcesses processes;
  const int64_t pid = processes.Start("sh -c \"sleep 0.3; exit 7\"");
  EXPECT_EQ(processes.ExitCode(pid), std::nullopt);
  EXPECT_EQ(WaitForExit(processes, pid), 7);
  // Reaped: no zombie is left under that number.
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(processes.ExitCode(pid), 0);
  EXPECT_EQ(processes.ExitCode(getpid()), 0);
  EXPECT_EQ(processes.ExitCode(0), 0);

  const int64_t killed = processes.Start("sh -c \"kill -9 $$\"");
  EXPECT_EQ(WaitForExit(processes, killed), 128 + 9);
}

TEST(ChildProcesses, AProgramThatCannotRunNamesTheCommandAndTheReason) {
  TempDir dir;
  const fs::path plain = dir / "not-a-program";
  WriteFile(plain, "text\n");
  const struct {
    std::string command;
    std::string reason;
  } cases[] = {
      {"/nonexistent/browser --flag http://x/", std::strerror(ENOENT)},
      {"norvex-no-such-browser-anywhere http://x/", std::strerror(ENOENT)},
      {plain.string() + " http://x/", std::strerror(EACCES)},
      {dir.path().string(), std::strerror(EACCES)},
      {"   ", std::strerror(ENOENT)},
      {"\"\" http://x/", std::strerror(ENOENT)},
  };
  ChildProcesses processes;
  for (const auto& c : cases) {
    try {
      processes.Start(c.command);
      ADD_FAILURE() << "started: " << c.command;
    } catch (const DesktopError& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find("[" + c.command + "]"), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

TEST(ChildProcesses, EndAsksPolitelyThenEndsForGood) {
  struct Case {
    const char* what;
    const char* command;
    int code;  // the signal the process died of
  };
  const Case cases[] = {
      {"ends when asked", "sleep 600", 128 + SIGTERM},
      // A program that ignores SIGTERM (the disposition carries over exec) is killed after the
      // grace time.
      {"ignores the request", "sh -c \"trap '' TERM; exec sleep 600\"", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcesses processes;
    const int64_t pid = processes.Start(c.command);
    // Wait until the shell has set its trap and become sleep.
    for (int i = 0; i < 500; ++i) {
      const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.starts_with("sleep")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(processes.End(pid, std::chrono::milliseconds(300)), c.code);
    // Reaped: no zombie stays, and it is no longer one of ours.
    siginfo_t info{};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(processes.ExitCode(pid), 0);
  }
  // A process not started here is left alone.
  ChildProcesses processes;
  EXPECT_EQ(processes.End(getpid(), std::chrono::milliseconds(0)), 0);
}

}  // namespace
}  // namespace norvex
