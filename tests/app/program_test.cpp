// The composition root: the refusal without a screen, the choice of window, the password taken
// privately, and the close on an end request, once.

#include "app/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/headless/headless_window.h"
#include "tests/support/database_doubles.h"
#include "tests/support/platform_charset.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::BlankDatabase;
using testing::FakeEnvironment;
using testing::ReadFile;
using testing::RecordingShell;
using testing::ScriptedDownloader;
using testing::SetClock;
using testing::TempDir;
using testing::WorkingDirectory;

constexpr char kNoScreen[] = "norvex4: no screen in this test\n";

// Keeps the names in call order, so a test can show that the password variable is taken even when
// the run is then refused.
class PrivateEnvironment : public FakeEnvironment {
 public:
  std::vector<std::string> taken;
  void TakePrivately(const std::string& name) override { taken.push_back(name); }
};

// Nothing here resets pending, so a notice that looks again still finds the request; handling it
// just once is up to the program. While pending is set, ExitStatus replaces whatever status it is
// given with 143.
class SetEndRequests : public EndRequests {
 public:
  bool pending = false;
  int installed = 0;
  void Install() override { ++installed; }
  bool Pending() const override { return pending; }
  std::u16string Description() const override { return u"テスト"; }
  int ExitStatus(int status) const override { return pending ? 128 + 15 : status; }
};

// A headless window standing for a shown one: its yields are the event loop's wake-ups, and a
// wake-up also comes while it closes, as one may on a real event loop.
class WakingWindow : public HeadlessWindow {
 public:
  std::function<void()> notice;
  void Close() override {
    // The counter goes up before the notice runs, so if the notice calls Close again, the inner
    // call skips this branch instead of recursing without end. The base Close comes last, which
    // means the notice arrives while the window is still closing.
    if (notice && wake_ups_during_close_++ == 0) notice();
    HeadlessWindow::Close();
  }

 private:
  int wake_ups_during_close_ = 0;
};

class FakeScreen : public Screen {
 public:
  bool available = true;
  // Makes MakeWindow return null although Available said yes, which is a separate path from a
  // screen that is unavailable from the start.
  bool window_fails = false;
  std::vector<bool> made;  // the unattended flag of each MakeWindow
  int watched = 0;

  bool Available() override { return available; }
  std::unique_ptr<Window> MakeWindow(bool unattended) override {
    // Recorded before the failure check, so an attempt that yields no window still counts in made.
    made.push_back(unattended);
    if (window_fails) return nullptr;
    auto window = std::make_unique<WakingWindow>();
    window_ = window.get();
    return window;
  }
  Desktop* desktop() override { return nullptr; }
  void WatchEndRequests(Window&, std::function<void()> notice) override {
    ++watched;
    // The callable is copied here before it is moved below. In the other order the window could be
    // left with an empty notice, and Close would then bring no wake-up.
    window_->notice = notice;
    window_->SetYieldHook(std::move(notice));
  }

 private:
  // Not owned: the caller of MakeWindow holds the window, and this pointer is good only while that
  // window lives. WatchEndRequests dereferences it, so MakeWindow must have succeeded first.
  WakingWindow* window_ = nullptr;
};

class ProgramTest : public ::testing::Test {
 protected:
  // A station to import, so that a batch runs and yields.
  ProgramTest() { testing::WriteFile(dir_ / "norvex.ini", "2xx 0101,0101\r\n"); }
  // Only the screen changes from run to run. The other parts belong to the fixture, so what they
  // record piles up over a loop unless the test clears it.
  FrontEnd Parts(Screen* screen) {
    return {environment_, clock_,    shell_, charset_, downloader_,
            database_,    requests_, screen, kNoScreen};
  }
  // How often the log file holds the end request's line.
  int EndRequestLines() const {
    const std::u16string log = charset_.SJisToText(ReadFile(dir_ / "norvex3log.txt"));
    const std::u16string line = u"終了の要求 (テスト) を受けました\r\n";
    int count = 0;
    // Starting again at at + 1 steps past the hit just counted; searching from at would find the
    // same line forever.
    for (size_t at = log.find(line); at != std::u16string::npos; at = log.find(line, at + 1)) {
      ++count;
    }
    return count;
  }

  // Must stay declared before cd_, which is built from its path. Members are destroyed in reverse
  // order, so cd_ also goes before the directory does.
  TempDir dir_;
  WorkingDirectory cd_{dir_.path()};
  PrivateEnvironment environment_;
  SetClock clock_{DateTime{2026, 12, 22, 9, 5, 3}};
  RecordingShell shell_;
  PlatformCharset charset_;
  ScriptedDownloader downloader_;
  BlankDatabase database_;
  SetEndRequests requests_;
};

TEST_F(ProgramTest, WithoutAScreenOnlyAnUnattendedRunStarts) {
  FakeScreen unavailable;
  unavailable.available = false;
  // The casts give both entries the one type that the braced list needs for deduction. A null
  // screen and an unavailable one must be refused alike, with status 2 and no end-request handling
  // installed.
  for (Screen* screen : {static_cast<Screen*>(nullptr), static_cast<Screen*>(&unavailable)}) {
    SCOPED_TRACE(screen == nullptr ? "no screen" : "screen unavailable");
    environment_.taken.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunProgram(Parts(screen)), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNoScreen);
    EXPECT_EQ(environment_.taken, std::vector<std::string>{"NORVEX_DB_PASSWORD"});
    EXPECT_EQ(requests_.installed, 0);
  }
  EXPECT_TRUE(unavailable.made.empty());
}

// The request is already pending when each AUTO run starts. However the screen turns out, the run
// must end the process once and log one line; the shown window is the hardest case, as its notice
// can fire both on yields and during Close.
TEST_F(ProgramTest, AnEndRequestClosesTheWindowOnceWithALogLine) {
  environment_.command_line = "AUTO";
  requests_.pending = true;
  FakeScreen shown;
  FakeScreen fails;
  fails.window_fails = true;
  FakeScreen unavailable;
  unavailable.available = false;
  const struct {
    const char* name;
    Screen* screen;
  } cases[] = {{"no screen", nullptr},
               {"screen unavailable", &unavailable},
               {"no window after all", &fails},
               {"shown window", &shown}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log and the statuses are reset for each case; otherwise the counts of 1 below would
    // include earlier runs.
    fs::remove(dir_ / "norvex3log.txt");
    environment_.end_statuses.clear();
    EXPECT_THROW(RunProgram(Parts(c.screen)), ProcessEnded);
    ASSERT_EQ(environment_.end_statuses.size(), 1u);
    EXPECT_EQ(EndRequestLines(), 1);
  }
  EXPECT_EQ(shown.made, std::vector<bool>{true});
  EXPECT_EQ(shown.watched, 1);
  EXPECT_EQ(fails.made, std::vector<bool>{true});
  // Without a window there is nothing to watch, yet the run still goes ahead and honours the
  // request.
  EXPECT_EQ(fails.watched, 0);
  EXPECT_TRUE(unavailable.made.empty());
  EXPECT_EQ(requests_.installed, 4);
}

// At a debug level the log is opened at exit, but only where a window could be seen: a run
// without one starts no opener.
TEST_F(ProgramTest, OnlyAShownWindowOpensTheLogAtExit) {
  testing::WriteFile(dir_ / "norvex.ini", "deb=1\r\n");
  environment_.command_line = "AUTO";
  requests_.pending = true;
  FakeScreen shown;
  FakeScreen fails;
  fails.window_fails = true;
  FakeScreen unavailable;
  unavailable.available = false;
  const struct {
    const char* name;
    Screen* screen;
    size_t opened;
  } cases[] = {{"no screen", nullptr, 0},
               {"screen unavailable", &unavailable, 0},
               {"no window after all", &fails, 0},
               {"shown window", &shown, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.calls.clear();
    environment_.end_statuses.clear();
    EXPECT_THROW(RunProgram(Parts(c.screen)), ProcessEnded);
    EXPECT_TRUE(fs::exists(dir_ / "norvex3log.txt"));
    EXPECT_EQ(shell_.calls.size(), c.opened);
  }
}

// These options win over AUTO, and help wins over version when both are given.
TEST_F(ProgramTest, HelpAndVersionAnswerWithoutAWindowOrARun) {
  FakeScreen shown;
  struct Case {
    const char* command_line;
    // Searched for as a substring, so "norvex4 4." leaves the rest of the version number open.
    const char* printed;  // a part of what goes to stdout
  } cases[] = {{"--help", "usage: norvex4 [AUTO | --dry-run]"},
               {"-h", "AUTO"},
               {"AUTO --version", "norvex4 4."},
               {"--version --help", "usage: norvex4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    environment_.command_line = c.command_line;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunProgram(Parts(&shown)), 0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(c.printed), std::string::npos);
  }
  EXPECT_TRUE(shown.made.empty());
  EXPECT_EQ(requests_.installed, 0);
  EXPECT_FALSE(fs::exists(dir_ / "norvex3log.txt"));
  // Options must match as whole words: "--helpful" and "x--version" contain one but are not
  // requests, and nullopt means there is nothing to answer.
  for (const char* other : {"AUTO", "", "--helpful", "x--version"}) {
    environment_.command_line = other;
    EXPECT_EQ(AnswerInfoRequest(environment_), std::nullopt) << other;
  }
}

TEST(RunGuarded, AnEscapedFailureIsReportedWithStatusOne) {
  EXPECT_EQ(RunGuarded([] { return 3; }), 3);
  ::testing::internal::CaptureStderr();
  // The explicit int is needed because a body that only throws would be deduced as returning void.
  EXPECT_EQ(RunGuarded([]() -> int { throw std::runtime_error("broken"); }), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "norvex4: broken\n");
}

}  // namespace
}  // namespace norvex
