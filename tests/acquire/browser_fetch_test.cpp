#include "acquire/browser_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "acquire/batch.h"
#include "base/text.h"
#include "platform/common/process/command_line.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::ReadFile;
using testing::SetClock;
using testing::TempDir;
using testing::WriteFile;

constexpr char kUrl[] = "http://guide.test/m/chart.action?id=-1&head=202602270500";
// A title the wait accepts: it holds テレビ王国 and no ログイン or セキュリティ, which would bring the kickl keys
// instead.
constexpr char16_t kReady[] = u"番組表 2026/02/27 - テレビ王国 — Mozilla Firefox";
constexpr char16_t kSavedLine[] = u"ブラウザの保存したページ stp1.htm を stp1.tmp にしました";

// kickw with its fields where they are read: characters 4-8, 10 and 15-19.
std::u16string Kickw(std::u16string_view first, char16_t base, std::u16string_view second) {
  // With "00:02", '1' and "00:01" this gives "ab 00:02 1 cd 00:01". The letters are filler, but
  // their count matters because the fields are found by position.
  return u"ab " + std::u16string(first) + u" " + base + u" cd " + std::u16string(second);
}

// Defaults for a fetch that succeeds at once; a test changes just the setting it is about. Members
// are destroyed in reverse order, so cwd_ goes before the directory it points into, and ctx_
// before the objects it was built from.
class BrowserFetchTest : public ::testing::Test {
 protected:
  BrowserFetchTest() {
    // A countdown ends before its first second while this is false, so the expected sleeps depend
    // on it.
    screen_.running = true;
    state_.own_window = 9;
    Settings& s = state_.settings;
    s.kick = u"firefox-esr --new-instance";
    // First countdown 2 seconds, base 1 second, second countdown 1 second. The other pauses are
    // multiples of the base: 5 x base after the start is 5000 ms.
    s.kickw = Kickw(u"00:02", u'1', u"00:01");
    // Comma-separated items: Ctrl+S opens the save dialog, fnam is replaced by the save path, and
    // ~ is Enter.
    s.kicks = u"^s,fnam,~,";
  }

  // The target name is relative, so the files land in the temporary directory. The name given to
  // the browser is the target with .htm in place of .tmp.
  int Fetch() { return FetchWithBrowser(ctx_, kUrl, "stp1.tmp"); }
  std::vector<std::u16string> Log() const { return screen_.log; }
  bool Logged(std::u16string_view line) const {
    // Log() returns a copy, so it is held in a variable: begin and end taken from two calls would
    // belong to different vectors.
    const auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // The path the browser is told to save to, as it should be typed.
  static std::string SavePath() { return (fs::current_path() / "stp1.htm").string(); }

  TempDir dir_;
  testing::WorkingDirectory cwd_{dir_.path()};
  testing::RecordingScreen screen_;
  FakeDesktop desktop_;
  PlatformCharset charset_;
  AppState state_;
  BrowserContext ctx_{screen_, desktop_, charset_, state_};
  // Counts the yields that come directly after an "exit?" call; a member so that the yield hook
  // can reach it through this.
  int reads_yielded_ = 0;
};

TEST_F(BrowserFetchTest, ReadyPageAtOnce) {
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(desktop_.command_lines,
            std::vector<std::string>{"firefox-esr --new-instance \"" + std::string(kUrl) + "\""});
  EXPECT_EQ(screen_.window_moves, (std::vector<testing::RecordingScreen::Place>{{1, 1}}));
  // 5 x base and one look; the first countdown; one look; three save items; the second
  // countdown; one look; Alt+F4; a short pause between the three looks at the browser's end.
  EXPECT_EQ(desktop_.sleeps, (std::vector<int>{5000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                               1000, 1000, 50, 50}));
  EXPECT_EQ(desktop_.SentTexts(), (std::vector<std::string>{"^s", SavePath(), "{ENTER}", "%{F4}"}));
  EXPECT_EQ(desktop_.saved_files, std::vector<fs::path>{SavePath()});
  EXPECT_EQ(ReadFile("stp1.tmp"), desktop_.page);
  EXPECT_FALSE(fs::exists("stp1.htm"));
  EXPECT_EQ(Log(), (std::vector<std::u16string>{u"IE 自動起動", kSavedLine}));
  EXPECT_EQ(state_.browser_window, FakeDesktop::kBrowserWindow);
  // A status shows the seconds left after the one just slept: 1 and 0 for the two-second
  // countdown, then 0 for the one-second countdown.
  EXPECT_EQ(screen_.statuses, (std::vector<std::u16string>{u"IE待ち 1", u"IE待ち 0", u"IE待ち 0"}));
  // Two reads still see the process, the third its end; the page is moved after that.
  EXPECT_EQ(desktop_.Count("exit?"), 3);
  EXPECT_FALSE(desktop_.running);
  const auto& calls = desktop_.calls;
  const auto close = std::find(calls.begin(), calls.end(), "keys %{F4}");
  ASSERT_NE(close, calls.end());
  // No title is read once Alt+F4 is sent, and the next line's search, ending at close, shows that
  // the process was not polled before it. Polling earlier would wait for a browser that nobody has
  // asked to close.
  EXPECT_EQ(std::find(close, calls.end(), "title"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), close, "exit?"), close);
}

// The desktop splits the command line at blanks: the address must reach the browser as one
// argument, whatever it holds, after the words of kick.
TEST_F(BrowserFetchTest, AddressIsOneArgumentAfterTheCommandsWords) {
  struct Case {
    std::u16string kick;
    std::string url;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {u"firefox-esr --new-instance", kUrl, {"firefox-esr", "--new-instance", kUrl}},
      {u"firefox",
       "http://guide.test/m/chart.action?id=1 2&x=3",
       {"firefox", "http://guide.test/m/chart.action?id=1 2&x=3"}},
      {u"firefox",
       "http://guide.test/\"a b\"\t\"\"",
       {"firefox", "http://guide.test/\"a b\"\t\"\""}},
      {u"\"/opt/my browser/firefox\" -P \"a b\"",
       "http://guide.test/m/",
       {"/opt/my browser/firefox", "-P", "a b", "http://guide.test/m/"}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    BrowserContext ctx{screen_, desktop, charset_, state_};
    state_.settings.kick = c.kick;
    // The outcome of the fetch does not matter here, just the one command line it leaves behind.
    FetchWithBrowser(ctx, c.url, "stp1.tmp");
    ASSERT_EQ(desktop.command_lines.size(), 1u);
    // Splitting with SplitCommandLine compares the words the browser gets, so the test does not
    // depend on how the quoting is spelled.
    EXPECT_EQ(SplitCommandLine(desktop.command_lines[0]), c.words) << desktop.command_lines[0];
  }
}

TEST_F(BrowserFetchTest, LoginAndSecurityPagesAreAnsweredWithKickl) {
  for (std::u16string page : {u"テレビ王国 ログイン - Mozilla Firefox",
                              u"テレビ王国 セキュリティ確認 - Mozilla Firefox"}) {
    FakeDesktop desktop;
    BrowserContext ctx{screen_, desktop, charset_, state_};
    screen_.log.clear();
    // At level 1 the title that ended a wait is logged. The looks after the two countdowns add no
    // such line, hence four lines in all.
    state_.settings.debug_level = 1;
    // One item, ended by the comma. The ~ inside it is sent as Enter, so it is described as
    // {ENTER} below.
    state_.settings.kickl = u"user{TAB}pw~,";
    desktop.titles = {{0, page}};
    // The page changes only when the whole login item arrives. With other keys the login title
    // would stay and the fetch would not get to saving.
    desktop.on_keys = [](FakeDesktop& d, std::span<const KeyAction> keys) {
      if (testing::DescribeKeys(keys) == "user{TAB}pw{ENTER}") d.ShowTitle(kReady);
    };
    FetchWithBrowser(ctx, kUrl, "stp1.tmp");
    // The expected lines have no closing bracket: the logged text ends at the NUL that follows the
    // title in the buffer.
    const std::u16string head = u"taskid=4321 iewd=77 mywd=9 proc=4321 [";
    // Titles are read in code page 932, where the em dash is the horizontal bar U+2015.
    const std::u16string ready_as_read = u"番組表 2026/02/27 - テレビ王国 \u2015 Mozilla Firefox";
    EXPECT_EQ(Log(), (std::vector<std::u16string>{u"IE 自動起動", head + page, head + ready_as_read,
                                                  kSavedLine}))
        << TextToUtf8(page);
    EXPECT_EQ(screen_.selected, 2);
    EXPECT_EQ(desktop.SentTexts().front(), "user{TAB}pw{ENTER}");
    // 3 x base after the login item; the browser window is forgotten, so 5 x base again.
    EXPECT_EQ(std::vector<int>(desktop.sleeps.begin(), desktop.sleeps.begin() + 5),
              (std::vector<int>{5000, 1000, 3000, 5000, 1000}));
  }
}

TEST_F(BrowserFetchTest, SecurityWindowAloneEndsTheWaitAtTheNextPass) {
  // The started process owns no window; a security warning is in front.
  desktop_.browser_has_window = false;
  desktop_.other_title = u"セキュリティの警告";
  state_.settings.kickl = u"%y,";
  // Answering the warning gives the browser its window and puts another title in front, so the
  // second wait can find the ready page.
  desktop_.on_keys = [](FakeDesktop& d, std::span<const KeyAction> keys) {
    if (testing::DescribeKeys(keys) != "%y") return;
    d.browser_has_window = true;
    d.other_title = u"norvex4";
  };
  Fetch();
  // With no browser window to activate, the pass falls back to the title of the front window. The
  // warning found there gets the kickl keys, then come 3 x base, 5 x base and a new first pass.
  EXPECT_EQ(std::vector<std::string>(desktop_.calls.begin(), desktop_.calls.begin() + 12),
            (std::vector<std::string>{"start", "sleep 5000", "activate", "sleep 1000", "front",
                                      "title", "keys %y", "sleep 3000", "sleep 5000", "activate",
                                      "sleep 1000", "front"}));
  EXPECT_EQ(ReadFile("stp1.tmp"), desktop_.page);
}

TEST_F(BrowserFetchTest, LeftoverTailOfALongerTitleIsSeen) {
  // A longer title at the first pass, the guide's short one at the second: "ログイン" of the
  // first still lies behind the NUL, fails the ready test and brings the login keys.
  const std::u16string longer = u"Notice: please ログインしてください";
  // With a base of 1000 ms the first look is at 5000 + 1000 = 6000 ms and sees the longer title;
  // the second is at 7000 ms, past the change at 6500.
  desktop_.titles = {{0, longer}, {6500, u"テレビ王国"}};
  // WaitForBrowserWindow is called directly, so no start has marked the browser as running.
  desktop_.running = true;
  const std::u16string buffer = WaitForBrowserWindow(ctx_, FakeDesktop::kBrowserProcess, 1000);
  EXPECT_EQ(buffer.size(), 1000u);
  // The short title's 10 bytes and a NUL went over "Notice: ple".
  const std::u16string expected = u"テレビ王国" + std::u16string(1, u'\0') +
                                  u"ase ログインしてください" + std::u16string(965, u'\0') +
                                  std::u16string(15, u' ');
  EXPECT_EQ(buffer, expected);

  FakeDesktop desktop;
  BrowserContext ctx{screen_, desktop, charset_, state_};
  desktop.titles = {{0, longer}, {6500, u"テレビ王国"}};
  state_.settings.debug_level = 1;
  state_.settings.kickl = u"x,";
  // The same titles through the whole fetch: the leftover text causes one login item to be sent
  // although the visible title is that of the guide.
  FetchWithBrowser(ctx, kUrl, "stp1.tmp");
  EXPECT_EQ(desktop.SentTexts().front(), "x");
  const std::vector<std::u16string> log = Log();
  ASSERT_GE(log.size(), 3u);
  // The text behind the NUL does not reach the log, so this line looks like that of a ready page
  // even though it led to the login keys.
  EXPECT_EQ(log[1], u"taskid=4321 iewd=77 mywd=9 proc=4321 [テレビ王国");
  EXPECT_EQ(log[2], log[1]);  // a fresh buffer: the short title alone passes
}

TEST_F(BrowserFetchTest, KeystrokeItems) {
  struct Case {
    std::u16string kickl;
    std::u16string kicks;
    std::vector<std::string> sent;
    int item_pauses;  // pauses of 1 x base after the save items
    std::u16string log_line;
  };
  const std::string path = SavePath();
  const std::vector<Case> cases = {
      // An empty item sends nothing but takes its pause; the last item needs no comma.
      {u"", u"^s,,fnam,~", {"^s", path, "{ENTER}", "%{F4}"}, 4, u""},
      {u"", u"", {"%{F4}"}, 0, u""},
      // "fnam" is the path only among the save keys.
      {u"fnam,", u"^s,fnam,~,", {"fnam", "^s", path, "{ENTER}", "%{F4}"}, 3, u""},
      {u"ab{FOO},",
       u"^s,fnam,~,",
       {"ab", "^s", path, "{ENTER}", "%{F4}"},
       3,
       u"キー入力の書き方に誤りがあります (3 文字目から先は送りません) [ab{FOO}]"},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    BrowserContext ctx{screen_, desktop, charset_, state_};
    screen_.log.clear();
    state_.settings.kickl = c.kickl;
    state_.settings.kicks = c.kicks;
    if (!c.kickl.empty()) {
      desktop.titles = {{0, u"テレビ王国 ログイン"}};
      desktop.on_keys = [](FakeDesktop& d, std::span<const KeyAction>) {
        // The first send is the login item; showing the ready title then keeps the login keys from
        // being sent again.
        if (d.sent.size() == 1) d.ShowTitle(kReady);
      };
    }
    FetchWithBrowser(ctx, kUrl, "stp1.tmp");
    const std::string what = TextToUtf8(c.kickl + u" / " + c.kicks);
    EXPECT_EQ(desktop.SentTexts(), c.sent) << what;
    // Before the save items: the login call(s), the first countdown and one look; after them
    // the second countdown, one look, Alt+F4 and two pauses in the wait for the browser's end.
    const size_t before = c.kickl.empty() ? 5 : 8;
    ASSERT_EQ(desktop.sleeps.size(), before + c.item_pauses + 3 + 2) << what;
    if (c.log_line.empty()) {
      // The start line alone when nothing was saved, otherwise also the line about the saved page.
      EXPECT_EQ(Log().size(), c.kicks.empty() ? 1u : 2u) << what;
    } else {
      EXPECT_TRUE(Logged(c.log_line)) << what;
    }
  }
}

TEST_F(BrowserFetchTest, KickwFieldsGiveTheWaits) {
  struct Case {
    std::u16string kickw;
    std::vector<int> sleeps;
    bool logged;
  };
  const std::vector<Case> cases = {
      {Kickw(u"00:01", u'0', u"00:00"), {0, 0, 1000, 0, 0, 0, 0, 1000, 0, 0, 50, 50}, false},
      {Kickw(u"00:02", u'2', u"00:01"),
       {10000, 2000, 1000, 1000, 2000, 2000, 2000, 2000, 1000, 2000, 2000, 50, 50},
       false},
      {u"", {0, 0, 1000, 0, 0, 0, 0, 1000, 0, 0, 50, 50}, true},
      {Kickw(u"00:0x", u'2', u"00:01"),
       {10000, 2000, 1000, 2000, 2000, 2000, 2000, 1000, 2000, 2000, 50, 50},
       true},
      {Kickw(u"00:01", u' ', u"00:01"), {0, 0, 1000, 0, 0, 0, 0, 1000, 0, 0, 50, 50}, true},
      {Kickw(u"00:01", u'1', u"00:0"),
       {5000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 50, 50},
       true},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    BrowserContext ctx{screen_, desktop, charset_, state_};
    screen_.log.clear();
    // state_ keeps the browser window found in the case before, yet each expected list begins with
    // 5 x base: a new fetch does not rely on the old window.
    state_.settings.kickw = c.kickw;
    FetchWithBrowser(ctx, kUrl, "stp1.tmp");
    EXPECT_EQ(desktop.sleeps, c.sleeps) << TextToUtf8(c.kickw);
    EXPECT_EQ(Logged(u"kickw= の待ち時間に読めない所があり、そこは 0 とします [" + c.kickw + u"]"),
              c.logged)
        << TextToUtf8(c.kickw);
  }
}

// A countdown sleeps a second, lowers the number, shows it and yields, and tests for the end only
// afterwards. A wait of zero therefore still takes one second and shows -1.
TEST_F(BrowserFetchTest, Countdown) {
  struct Case {
    std::u16string wait;
    int seconds_waited;
    std::u16string first_text;
    std::u16string last_text;
    int max;
  };
  const std::vector<Case> cases = {
      {u"00:00", 1, u"IE待ち -1", u"IE待ち -1", 2},
      {u"01:30", 90, u"IE待ち 89", u"IE待ち 0", 92},
      {u"00:75", 75, u"IE待ち 74", u"IE待ち 0", 77},
      {u"", 1, u"IE待ち -1", u"IE待ち -1", 2},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    BrowserContext ctx{screen_, desktop, charset_, state_};
    screen_.statuses.clear();
    // screen_ is shared and its yield count keeps growing, so the check uses the difference: one
    // yield per second and one more.
    const int yields = screen_.yields;
    CountdownWait(ctx, c.wait);
    const std::string what = TextToUtf8(c.wait);
    EXPECT_EQ(desktop.sleeps, std::vector<int>(static_cast<size_t>(c.seconds_waited), 1000))
        << what;
    ASSERT_EQ(screen_.statuses.size(), static_cast<size_t>(c.seconds_waited)) << what;
    EXPECT_EQ(screen_.statuses.front(), c.first_text) << what;
    EXPECT_EQ(screen_.statuses.back(), c.last_text) << what;
    EXPECT_EQ(screen_.page_max, c.max) << what;
    EXPECT_EQ(screen_.page_value, c.seconds_waited) << what;
    EXPECT_EQ(screen_.yields - yields, c.seconds_waited + 1) << what;
  }
}

TEST_F(BrowserFetchTest, CancelEndsTheCountdownAtTheNextSecond) {
  screen_.running = false;
  CountdownWait(ctx_, u"01:30");
  EXPECT_TRUE(desktop_.sleeps.empty());
  EXPECT_TRUE(screen_.statuses.empty());
  // The bar is set up before the first check for a cancel, so its maximum is there even though no
  // second was waited.
  EXPECT_EQ(screen_.page_max, 92);

  screen_.running = true;
  screen_.SetYieldHook([this] {
    // Cancels during the yield that follows the third second (89, 88, 87). The loop notices before
    // the next sleep, which leaves three sleeps and 87 as the last text.
    if (screen_.status == u"IE待ち 87") {
      screen_.running = false;
    }
  });
  CountdownWait(ctx_, u"01:30");
  EXPECT_EQ(desktop_.sleeps.size(), 3u);
  EXPECT_EQ(screen_.statuses.back(), u"IE待ち 87");
}

TEST_F(BrowserFetchTest, HundredAndFirstPassTimesOut) {
  desktop_.titles = {{0, u"about:blank - Mozilla Firefox"}};
  desktop_.running = true;
  // The wait keeps the window in state_.browser_window between calls, so both starting states are
  // set by hand: unknown and already known.
  for (intptr_t known_window : {intptr_t{0}, FakeDesktop::kBrowserWindow}) {
    desktop_.calls.clear();
    state_.browser_window = known_window;
    try {
      // Base 0 keeps the passes free of waiting. The limit counts passes and not time, so it is
      // still reached.
      WaitForBrowserWindow(ctx_, FakeDesktop::kBrowserProcess, 0);
      ADD_FAILURE() << "no timeout";
    } catch (const BrowserTimeout& timeout) {
      EXPECT_STREQ(timeout.what(), "timeout act_ie");
    }
    // The exception comes at the start of pass 101, before that pass activates anything.
    EXPECT_EQ(desktop_.Count("activate"), 100);
    // A known browser window adds the second look to every pass.
    EXPECT_EQ(desktop_.Count("title"), known_window == 0 ? 100 : 200);
  }
}

TEST_F(BrowserFetchTest, PassCounterStartsAgainInEveryCall) {
  // The login page shows at the 90th pass of the first call, the guide's page at the 90th
  // pass of the second: 180 passes, never 101 in one call.
  state_.settings.kickl = u"a,";
  // The look of pass n is at 5000 + n x 1000 ms. Pass 89 at 94000 still sees about:blank; pass 90
  // at 95000 is the first after 94500.
  desktop_.titles = {{0, u"about:blank"}, {94500, u"テレビ王国 ログイン"}};
  desktop_.on_keys = [](FakeDesktop& d, std::span<const KeyAction> keys) {
    if (testing::DescribeKeys(keys) != "a") return;
    d.ShowTitle(u"about:blank");
    // From the moment of the login keys: 3 x base after the item, 5 x base for the new wait, then
    // 89500 ms, which falls between its passes 89 and 90.
    d.titles.push_back({d.elapsed_ms + 3000 + 5000 + 89500, kReady});
  };
  EXPECT_EQ(Fetch(), 0);
  // 90 passes in each of the two waits, then one look after each countdown.
  EXPECT_EQ(desktop_.Count("activate"), 90 + 90 + 1 + 1);
  EXPECT_EQ(ReadFile("stp1.tmp"), desktop_.page);
}

TEST_F(BrowserFetchTest, SavedPageIsTakenFromItsFile) {
  struct Case {
    std::string saved_suffix;
    std::u16string kicks;
    std::u16string line;  // empty: nothing saved, nothing logged beyond the start
  };
  const std::vector<Case> cases = {
      {"", u"^s,fnam,~,", kSavedLine},
      {".html", u"^s,fnam,~,", u"ブラウザの保存したページ stp1.htm.html を stp1.tmp にしました"},
      {"", u"", u""},
  };
  for (const Case& c : cases) {
    // Left from an earlier fetch: none of them may be taken.
    for (const char* name : {"stp1.tmp", "stp1.htm", "stp1.htm.html"}) WriteFile(name, "stale");
    FakeDesktop desktop;
    BrowserContext ctx{screen_, desktop, charset_, state_};
    screen_.log.clear();
    desktop.saved_suffix = c.saved_suffix;
    state_.settings.kicks = c.kicks;
    FetchWithBrowser(ctx, kUrl, "stp1.tmp");
    const std::string what = c.saved_suffix + TextToUtf8(c.kicks);
    EXPECT_FALSE(fs::exists("stp1.htm")) << what;
    EXPECT_FALSE(fs::exists("stp1.htm.html")) << what;
    if (c.line.empty()) {
      // The stale target is gone although nothing replaced it: it is removed before the browser is
      // used, so an old page cannot pass for a new one.
      EXPECT_FALSE(fs::exists("stp1.tmp")) << what;
      EXPECT_EQ(Log(), std::vector<std::u16string>{u"IE 自動起動"}) << what;
    } else {
      EXPECT_EQ(ReadFile("stp1.tmp"), desktop.page) << what;
      EXPECT_EQ(Log(), (std::vector<std::u16string>{u"IE 自動起動", c.line})) << what;
    }
  }
}

TEST_F(BrowserFetchTest, TargetWrittenMeanwhileIsLeftAndTheSavedPageStays) {
  desktop_.on_keys = [](FakeDesktop& d, std::span<const KeyAction>) {
    // Runs with each send, but writes only once a save is recorded. By then the old target has
    // been removed and the move has not happened yet, which is the gap this test needs.
    if (!d.saved_files.empty() && !fs::exists("stp1.tmp")) WriteFile("stp1.tmp", "other");
  };
  Fetch();
  EXPECT_EQ(ReadFile("stp1.tmp"), "other");
  // The saved page is neither moved over the other file nor deleted, so no data is lost.
  EXPECT_EQ(ReadFile("stp1.htm"), desktop_.page);
  EXPECT_TRUE(Logged(u"stp1.tmp がすでにあるため、保存されたページ stp1.htm は使いません"));
}

TEST_F(BrowserFetchTest, SavePathWithReservedCharactersIsTypedAsItStands) {
  // These characters have meanings in key items, such as ^ for Ctrl, % for Alt and ~ for Enter.
  // The path must be typed literally, or the dialog would get a different name or shortcuts.
  const fs::path folder = dir_ / "番組 a+b^c%d~(e){f}[g]";
  fs::create_directory(folder);
  testing::WorkingDirectory inside(folder);
  Fetch();
  // Index 1 is the path, between ^s at 0 and Enter at 2.
  EXPECT_EQ(desktop_.SentTexts().at(1), (fs::current_path() / "stp1.htm").string());
  EXPECT_EQ(ReadFile(folder / "stp1.tmp"), desktop_.page);
  EXPECT_EQ(Log().size(), 2u);  // no malformed item
}

TEST_F(BrowserFetchTest, EndOfTheBrowserProcessIsAwaited) {
  struct Case {
    int64_t process;
    int reads_before_exit;
    int reads;
  };
  const std::vector<Case> cases = {
      {FakeDesktop::kBrowserProcess, 0, 1},
      {FakeDesktop::kBrowserProcess, 5, 6},
      // No process id: nothing to wait for.
      {0, 5, 0},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    BrowserContext ctx{screen_, desktop, charset_, state_};
    desktop.started_process = c.process;
    desktop.reads_before_exit = c.reads_before_exit;
    desktop.browser_has_window = c.process != 0;
    // Without a process there is no browser window to find, so the ready title has to be in front
    // for the wait to succeed.
    if (c.process == 0) desktop.other_title = kReady;
    const int yields = screen_.yields;
    screen_.SetYieldHook([&] {
      // Looks at the last recorded call, so yields from the countdowns are not counted.
      if (!desktop.calls.empty() && desktop.calls.back() == "exit?") ++reads_yielded_;
    });
    reads_yielded_ = 0;
    FetchWithBrowser(ctx, kUrl, "stp1.tmp");
    // The hook refers to the local desktop and screen_ outlives it, so it must be removed before
    // this pass of the loop ends.
    screen_.SetYieldHook(nullptr);
    EXPECT_EQ(desktop.Count("exit?"), c.reads) << c.reads_before_exit;
    EXPECT_EQ(reads_yielded_, c.reads) << c.reads_before_exit;  // a yield after each read
    EXPECT_GT(screen_.yields, yields);
    // A pause of tens of milliseconds between two reads: the wait keeps no core busy.
    EXPECT_EQ(std::count(desktop.sleeps.begin(), desktop.sleeps.end(), 50),
              std::max(c.reads - 1, 0))
        << c.reads_before_exit;
    EXPECT_EQ(state_.browser_process, 0) << c.reads_before_exit;
  }
}

TEST_F(BrowserFetchTest, CommandThatCannotBeStarted) {
  desktop_.start_failure = "No such file or directory";
  state_.settings.kick = u"nosuchbrowser";
  WriteFile("stp1.tmp", "stale");
  try {
    Fetch();
    ADD_FAILURE() << "no failure";
  } catch (const DesktopError& failure) {
    const std::string what = failure.what();
    // The message joins three parts: what failed, the full command line with the quoted address,
    // and the system's reason.
    EXPECT_NE(what.find("ブラウザを起動できません"), std::string::npos) << what;
    EXPECT_NE(what.find("nosuchbrowser \"" + std::string(kUrl) + "\""), std::string::npos) << what;
    EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
  }
  // The old target is removed before the start is tried, so it is gone even when the command
  // fails. The exception comes before any pause or key.
  EXPECT_FALSE(fs::exists("stp1.tmp"));
  EXPECT_TRUE(desktop_.sleeps.empty());
  EXPECT_TRUE(desktop_.sent.empty());
}

// RunBatch with a chart page that the direct download cannot have.
class BrowserBatchTest : public BrowserFetchTest {
 protected:
  void Run(Desktop* desktop) {
    state_.settings.site = "http://guide.test";
    const BatchServices services{screen_, guide_, downloader_, engine_, charset_, clock_, desktop};
    RunBatch(state_, services, DayRange{0, 0});
  }

  testing::ScriptedDownloader downloader_{404};
  SqliteEngine engine_;
  SetClock clock_{DateTime{2026, 2, 27, 10, 0, 0}};
  GuideSession guide_;
};

TEST_F(BrowserBatchTest, FailedDownloadIsFetchedByTheBrowserAndLoaded) {
  desktop_.page = std::string(2345, 'p');
  Run(&desktop_);
  EXPECT_TRUE(screen_.messages.empty());
  // A 404 is not tried again: there is one call before the browser takes over.
  EXPECT_EQ(downloader_.calls.size(), 1u);  // no top page
  const std::vector<std::u16string> log = Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], u"+++++");
  // The direct download's failure is told before the browser takes over.
  EXPECT_EQ(log[2], u"受信に失敗した理由: 受信できませんでした");
  EXPECT_EQ(log[3], u"IE 自動起動");
  EXPECT_EQ(log[4], kSavedLine);
  EXPECT_EQ(log[5], u"2026/02/27 D/L Size = 2,345Bytes");
  EXPECT_EQ(std::string(state_.page.begin(), state_.page.end()), desktop_.page);
  EXPECT_FALSE(fs::exists("stp1.tmp"));  // deleted after loading at debug level 0
  EXPECT_EQ(desktop_.command_lines.at(0).find("firefox-esr --new-instance \"http://guide.test/m/"),
            0u);
}

TEST_F(BrowserBatchTest, TheBrowserComesOnlyOnceTheRetriesAreSpent) {
  desktop_.page = std::string(2345, 'p');
  downloader_.failure = {true, std::nullopt, "HTTP 503", DownloadFailureKind::kHttpStatus};
  downloader_.script = [](const std::string&, const fs::path&) { return 503; };
  Run(&desktop_);
  EXPECT_TRUE(screen_.messages.empty());
  EXPECT_EQ(downloader_.calls.size(), 4u);
  const std::vector<std::u16string> log = Log();
  ASSERT_GE(log.size(), 8u);
  // The run's bound is said before the first retry.
  EXPECT_TRUE(log[1].starts_with(u"再試行は取り込み全体で 30 分まで")) << TextToUtf8(log[1]);
  EXPECT_NE(log[4].find(u"もう一度受信します (3/3)"), std::u16string::npos);
  EXPECT_EQ(log[6],
            u"受信に失敗した理由: サーバーが HTTP 503 (サービスを利用できません) を返しました");
  EXPECT_EQ(log[7], u"IE 自動起動");
  EXPECT_EQ(desktop_.command_lines.size(), 1u);
  EXPECT_EQ(std::string(state_.page.begin(), state_.page.end()), desktop_.page);
}

TEST_F(BrowserBatchTest, BrowserThatSavesNothingLeavesAMissingPage) {
  // The browser still starts and closes but saves no file. The batch then logs the missing page
  // and goes on with an empty one, without a message to the user.
  state_.settings.kicks = u"";
  Run(&desktop_);
  EXPECT_TRUE(screen_.messages.empty());
  EXPECT_TRUE(state_.page.empty());
  const std::vector<std::u16string> log = Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], u"ページファイル stp1.tmp : ファイルがありません");
}

TEST_F(BrowserBatchTest, WithoutADesktopTheFailureTakesTheMessagePath) {
  // The failure asks whether to quit; the answer is queued beforehand because Run does not return
  // until the question is answered.
  screen_.QueueAnswer(true);
  Run(nullptr);
  ASSERT_EQ(screen_.messages.size(), 1u);
  EXPECT_EQ(screen_.messages[0].text, u"MY番組表 受信に失敗しました\rReturn 194\r終了しますか？");
  EXPECT_TRUE(Logged(u"ブラウザでの取得 (kick=) には画面が要ります: 画面がないため使いません"));
  EXPECT_TRUE(desktop_.calls.empty());
}

}  // namespace
}  // namespace norvex
