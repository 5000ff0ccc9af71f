/*
 * Runs whole batches through RunBatchWithEntries and checks what they leave behind: the addresses
 * asked, the log lines, the message boxes, the stored rows and the counts in the summary. The
 * BatchTest fixture supplies a scripted downloader, a recording screen, a clock set by hand and a
 * SQLite engine, all working in a temporary directory. A test prepares the settings and the
 * downloader's script, calls Run, then reads the recorded state; to act in the middle of a batch
 * it installs a yield hook, which can move the clock, add entry rows, cancel or throw. Derived
 * fixtures put the real curl downloader behind the script, compare stored rows with and without a
 * guard on the SQL, or answer the downloads in turn to exercise the retries.
 */
#include "acquire/batch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "entries/entry_row.h"
#include "guidedb/guide_schema.h"
#include "platform/linux/curl/curl_downloader.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using Box = testing::RecordingScreen::Box;
using testing::HttpServer;
using testing::ReadFile;
using testing::ScriptedDownloader;
using testing::SetClock;
using testing::TempDir;
using testing::WriteFile;

constexpr char kSite[] = "http://guide.test";

// The reason line of a failure that the scripted downloader does not explain.
constexpr char16_t kUntoldFailure[] = u"受信に失敗した理由: 受信できませんでした";

// The site's root address is the top page; the scripts below treat every other address as a chart
// page.
bool IsTop(const std::string& url) { return url == std::string(kSite) + "/"; }

// The address expected for a day on kSite. It is spelled out here, not taken from
// ChartPageAddress, so a change in that function shows up as a failed comparison.
std::string ChartUrl(const char* yyyymmdd) {
  return std::string(kSite) + "/m/chart.action?id=-1&head=" + yyyymmdd +
         "0500&span=30&chartWidth=950&cellHeight=3&sticky=true"
         "&descriptive=true&iepgType=1&buttonType=0";
}

// A top page whose "strong" begins at 18000, with Japanese around it.
std::string TopPage() {
  // 17987 dots, 3 bytes of "<p>", 9 bytes for the three Japanese characters and the "<" make 18000
  // bytes before "strong". With the rest of the line and the 3000 dots the page is 21041 bytes
  // long, a size the log tests rely on.
  std::string page(17987, '.');
  page += "<p>今日の<strong>ドラマ特集</strong>です</p>";
  page += std::string(3000, '.');
  return page;
}

// Both ends are days counted from today and both are included, so {0, 7} is eight days.
constexpr DayRange kAllDays{0, 7};
constexpr DayRange kTodayAndTomorrow{0, 1};
constexpr DayRange kToday{0, 0};
// An end that none of the pages here would produce, so a test can tell a value left alone from one
// that was emptied or replaced.
constexpr DateTime kEarlierEnd{2026, 2, 20, 5, 0, 0};

class BatchTest : public ::testing::Test {
 protected:
  // Ten minutes before midnight, so a small step of the clock takes a batch into the next day.
  BatchTest() : cwd_(dir_.path()), clock_(DateTime{2026, 2, 27, 23, 50, 0}) {
    // A batch goes on only while this is true; a yield hook clears it to play the user's cancel.
    screen_.running = true;
    state_.settings.site = kSite;
  }

  // Stations that carry an end from an earlier batch.
  void AddStations(int n) {
    for (int s = 0; s < n; ++s) {
      // The first station is 局0 with code 1000, the next 局1 with code 1001. carried_ends gets one
      // element for each station, at the same index.
      state_.settings.stations.push_back({u"局" + Decimal(s), Decimal(1000 + s)});
      state_.carried_ends.push_back(kEarlierEnd);
    }
  }
  void Run(std::optional<DayRange> days) {
    // Goes through the pointer and not through services_, so that a test can run the same batch
    // with another clock, engine or time bound.
    RunBatchWithEntries(state_, *services_in_use_, days, entries_);
  }
  std::vector<std::u16string> Log() const { return screen_.log; }
  // The text beside the overall progress.
  std::u16string Text2() const {
    // Empty when no station step was shown, which is how a test sees that the batch ended before
    // its first station.
    return screen_.overall_texts.empty() ? u"" : screen_.overall_texts.back();
  }
  int LogCount(std::u16string_view line) const {
    const auto log = Log();
    // Counts whole lines that are equal, not lines that contain the text; tests that know only a
    // part of a line search the log themselves.
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  // Chart pages succeed; the top page answers top_status with body.
  void ChartFailsWith(int32_t chart_status, int32_t top_status, std::string top_body) {
    // The arguments are captured by copy, because the script runs after this function has
    // returned. A chart address gets chart_status and no file, even when the status is 0.
    downloader_.script = [=](const std::string& url, const fs::path& file) {
      if (!IsTop(url)) return chart_status;
      if (top_status == 0) WriteFile(file, top_body);
      return top_status;
    };
  }
  std::vector<testing::RecordingScreen::Message> Messages() const { return screen_.messages; }

  // The directory comes before cwd_, which is built from its path; members are destroyed in
  // reverse order, so cwd_ goes first.
  TempDir dir_;
  testing::WorkingDirectory cwd_;
  testing::RecordingScreen screen_;
  testing::RecordingRowsView rows_;
  GuideSession guide_;
  ScriptedDownloader downloader_;
  SqliteEngine engine_;
  PlatformCharset charset_;
  SetClock clock_;
  // Built from the members above, so it must stay below them.
  BatchServices services_{screen_, guide_, downloader_, engine_, charset_, clock_, nullptr, &rows_};
  // What Run uses. A test that points it at a local object sets it back before that object goes.
  BatchServices* services_in_use_ = &services_;
  AppState state_;
  EntryList entries_;
};

TEST(ChartPageAddressTest, DateAndFiveOClockInTheHead) {
  // The time of day, 22:41:07, leaves no trace: the head is the date, padded to eight digits,
  // followed by 0500.
  EXPECT_EQ(ChartPageAddress("http://127.0.0.1:8080", DateTime{2026, 3, 5, 22, 41, 7}),
            "http://127.0.0.1:8080/m/chart.action?id=-1&head=202603050500&span=30&chartWidth=950"
            "&cellHeight=3&sticky=true&descriptive=true&iepgType=1&buttonType=0");
}

TEST_F(BatchTest, EveryDayOfTheRangeIsFetchedInOrder) {
  struct Case {
    DayRange days;
    std::vector<std::string> urls;
  };
  // Today is 2026/02/27 and February has 28 days that year, so day 2 is 03/01 and day 7 is 03/06.
  // Day 9 lies beyond the usual eight days and is fetched all the same.
  const std::vector<Case> cases = {
      {kAllDays,
       {ChartUrl("20260227"), ChartUrl("20260228"), ChartUrl("20260301"), ChartUrl("20260302"),
        ChartUrl("20260303"), ChartUrl("20260304"), ChartUrl("20260305"), ChartUrl("20260306")}},
      {kToday, {ChartUrl("20260227")}},
      {{7, 7}, {ChartUrl("20260306")}},
      {kTodayAndTomorrow, {ChartUrl("20260227"), ChartUrl("20260228")}},
      {{6, 6}, {ChartUrl("20260305")}},
      {{9, 9}, {ChartUrl("20260308")}},
      {{2, 4}, {ChartUrl("20260301"), ChartUrl("20260302"), ChartUrl("20260303")}},
  };
  for (const Case& c : cases) {
    // The recorded calls add up over the cases, so they are emptied before each run.
    downloader_.calls.clear();
    Run(c.days);
    EXPECT_EQ(downloader_.Urls(), c.urls) << c.days.first << ".." << c.days.last;
    EXPECT_EQ(state_.summary.days_asked, c.days.count());
  }
  // Today is the day the batch ran, not the first day of its range: the last case starts at day 2.
  // The cutoff of the purge lies two days before today.
  EXPECT_EQ(state_.batch.today, (DateTime{2026, 2, 27}));
  EXPECT_EQ(state_.batch.purge_cutoff, (DateTime{2026, 2, 25}));
}

TEST_F(BatchTest, WithoutDaysNothingIsLoggedOrFetchedAndTheCountsStartAgain) {
  Run(kToday);
  ASSERT_EQ(state_.summary.days_asked, 1);
  screen_.log.clear();
  downloader_.calls.clear();
  // The run before left days_asked at 1; a batch without a range has to bring the counts back to
  // zero even though it does nothing else.
  Run(std::nullopt);
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(downloader_.calls.empty());
  EXPECT_EQ(state_.summary.days_asked, 0);
  EXPECT_EQ(state_.summary.days_arrived, 0);
}

TEST_F(BatchTest, ClockPastMidnightSkipsADayWhileTodayStays) {
  // The first yield comes after the first day's download, so the first day is asked under 02/27
  // and the second is worked out after midnight.
  screen_.SetYieldHook([this] { clock_.Set(DateTime{2026, 2, 28, 0, 5, 0}); });
  Run(kTodayAndTomorrow);
  // The second day is the clock's new date plus one: 02/28 + 1 = 03/01. 02/28 itself is therefore
  // never asked.
  EXPECT_EQ(downloader_.Urls(),
            (std::vector<std::string>{ChartUrl("20260227"), ChartUrl("20260301")}));
  // Today and the cutoff are fixed when the batch starts, so the purge does not move with the
  // clock, while the target date does.
  EXPECT_EQ(state_.batch.today, (DateTime{2026, 2, 27}));
  EXPECT_EQ(state_.batch.purge_cutoff, (DateTime{2026, 2, 25}));
  EXPECT_EQ(state_.batch.target_date, (DateTime{2026, 3, 1}));
  // A broadcast day begins at 05:00 of its date.
  EXPECT_EQ(state_.batch.broadcast_day_start, (DateTime{2026, 3, 1, 5, 0, 0}));
}

// The machine's clock on UTC (as on most servers) or on New York's time; the guide's days are
// Japan's all the same, or those of the zone the settings name.
TEST_F(BatchTest, TheDaysAskedAreThoseOfTheGuidesZone) {
  // Read as UTC, 20:30 is 05:30 of the next day at +0900. In New York it is 01:30 UTC and so 10:30
  // of the next day in Japan. With tz at -0500 and a machine on UTC it is 15:30 of the same day.
  const DateTime evening{2026, 2, 27, 20, 30, 0};
  const struct {
    const char* what;
    int64_t machine_offset;
    std::string tz;
    const char* first;
    const char* last;
    const char16_t* today;
  } kCases[] = {
      {"UTC at 20:30", 0, "+0900", "20260228", "20260307", u"2026/02/28"},
      {"New York at 20:30", -5 * 3600, "+0900", "20260228", "20260307", u"2026/02/28"},
      {"Japan at 20:30", 9 * 3600, "+0900", "20260227", "20260306", u"2026/02/27"},
      {"UTC at 20:30, tz= of New York", 0, "-0500", "20260227", "20260306", u"2026/02/27"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The clock differs from case to case, so each case needs services of its own built around it.
    SetClock clock(evening, c.machine_offset);
    BatchServices services{screen_, guide_, downloader_, engine_, charset_, clock, nullptr, &rows_};
    services_in_use_ = &services;
    state_.settings.time_zone = c.tz;
    downloader_.calls.clear();
    Run(kAllDays);
    const std::vector<std::string> urls = downloader_.Urls();
    // The size is asserted first, because front() and back() of an empty list are undefined.
    ASSERT_EQ(urls.size(), 8u);
    EXPECT_EQ(urls.front(), ChartUrl(c.first));
    EXPECT_EQ(urls.back(), ChartUrl(c.last));
    EXPECT_EQ(FormatDate(state_.batch.today), c.today);
  }
  // The services of the last case ended with the loop; the pointer must not keep their address.
  services_in_use_ = &services_;
}

TEST_F(BatchTest, LogLinesOfADayAndThePageLoaded) {
  // Five digits, so that the size in the log shows its thousands separator.
  const std::string body(12345, 'p');
  downloader_.script = [&](const std::string&, const fs::path& file) {
    WriteFile(file, body);
    return 0;
  };
  Run(kToday);
  // With no stations these three lines are the whole log of a day: the mark of its start, the
  // address and the size.
  EXPECT_EQ(Log(), (std::vector<std::u16string>{u"+++++", AsciiToText(ChartUrl("20260227")),
                                                u"2026/02/27 D/L Size = 12,345Bytes"}));
  EXPECT_EQ(std::string(state_.page.begin(), state_.page.end()), body);
  // The page progress runs over the bytes of the page, so its maximum is the page's size.
  EXPECT_EQ(screen_.page_max, 12345);
  EXPECT_EQ(downloader_.calls.at(0).file, fs::path("stp1.tmp"));
  EXPECT_EQ(screen_.status, u"受信中");
  EXPECT_EQ(screen_.statuses_painted, 1);
  // One day without stations yields once, after its download; other tests count on that yield to
  // step in before the first station.
  EXPECT_EQ(screen_.yields, 1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BatchTest, DownloadFileIsDeletedOnlyAtDebugLevelZero) {
  for (int16_t level : {0, 1, 4, -9}) {  // -9: negative, bit value 8 clear
    state_.settings.debug_level = level;
    Run(kToday);
    // Any level other than 0 keeps the file, negative ones too.
    EXPECT_EQ(fs::exists(dir_ / "stp1.tmp"), level != 0) << level;
    // No script is set, so the downloader serves its own page of 17 bytes.
    EXPECT_EQ(state_.page.size(), 17u);  // loaded before the file went
  }
}

TEST_F(BatchTest, UnusableDownloadFileGivesAnEmptyPageAndTheBatchGoesOn) {
  AddStations(1);
  int day = 0;
  // Both days report success. The first leaves no file behind and the second an empty one, so the
  // two cases are told apart in the log though both give an empty page.
  downloader_.script = [&](const std::string&, const fs::path& file) {
    if (day++ == 1) WriteFile(file, "");  // day 0 writes nothing at all
    return 0;
  };
  // A page left over from before; it must not be parsed again when the new one cannot be read.
  state_.page = {'o', 'l', 'd'};
  Run(kTodayAndTomorrow);
  EXPECT_EQ(LogCount(u"ページファイル stp1.tmp : ファイルがありません"), 1);
  EXPECT_EQ(LogCount(u"ページファイル stp1.tmp : 空です"), 1);
  EXPECT_EQ(LogCount(u"2026/02/27 D/L Size = 0Bytes"), 1);
  EXPECT_EQ(LogCount(u"2026/02/28 D/L Size = 0Bytes"), 1);
  EXPECT_TRUE(state_.page.empty());
  EXPECT_EQ(screen_.page_max, 0);
  // One station over the eight possible days makes 8 steps, of which two were done.
  EXPECT_EQ(Text2(), u"2/8");  // both days ran their station
}

TEST_F(BatchTest, FailedChartAnsweredYesEndsTheBatch) {
  ChartFailsWith(404, 0, TopPage());
  // Yes to the question whether to end.
  screen_.QueueAnswer(true);
  Run(kTodayAndTomorrow);
  ASSERT_EQ(Messages().size(), 1u);
  // The status is shown in hexadecimal: 404 is 194.
  EXPECT_EQ(Messages()[0].text, u"MY番組表 受信に失敗しました\rReturn 194\r終了しますか？");
  EXPECT_EQ(Messages()[0].box, Box::kAskYes);
  // The yes ends the batch at once: neither the top page nor the second day is asked.
  EXPECT_EQ(downloader_.Urls(), std::vector<std::string>{ChartUrl("20260227")});
  EXPECT_EQ(Log(), (std::vector<std::u16string>{u"+++++", AsciiToText(ChartUrl("20260227")),
                                                kUntoldFailure}));
  EXPECT_EQ(screen_.yields, 0);
}

TEST_F(BatchTest, FailedTopPageEndsTheBatch) {
  ChartFailsWith(404, 503, "");
  // No to the question: the batch goes on and tries the top page in place of the chart page.
  screen_.QueueAnswer(false);
  Run(kTodayAndTomorrow);
  ASSERT_EQ(Messages().size(), 2u);
  // 503 is 1F7 in hexadecimal. This box only tells; there is no choice left, and the second day is
  // not asked.
  EXPECT_EQ(Messages()[1].text, u"TOP画面　受信に失敗しました\rReturn 1F7終了します");
  EXPECT_EQ(Messages()[1].box, Box::kTell);
  EXPECT_EQ(Log(),
            (std::vector<std::u16string>{u"+++++", AsciiToText(ChartUrl("20260227")),
                                         kUntoldFailure, u"http://guide.test/", kUntoldFailure}));
  EXPECT_EQ(screen_.yields, 0);
}

TEST_F(BatchTest, TopPageWithTheMarkerShowsTheExcerptAndTheStationsRunOverIt) {
  AddStations(2);
  ChartFailsWith(7, 0, TopPage());
  // Characters of numf are replaced by those of numt, so ドラマ becomes どラマ in the excerpt while the
  // characters not listed stay.
  state_.settings.numf = u"ド";  // the excerpt is decoded with the conversion table
  state_.settings.numt = u"ど";
  screen_.QueueAnswer(false);
  Run(kToday);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].text, u"MY番組表 受信に失敗しました\rReturn 7\r終了しますか？");
  // "strong" begins at 18000 and ends before 18006, which is 4656 in hexadecimal. The excerpt is
  // 100 bytes, from 40 bytes before that place to 60 after it: 21 dots, 54 bytes of markup and
  // text, and 25 dots.
  EXPECT_EQ(Messages()[1].text, u"TOP PAGE\r4656]" + std::u16string(21, u'.') +
                                    u"<p>今日の<strong>どラマ特集</strong>です</p>" +
                                    std::u16string(25, u'.'));
  EXPECT_EQ(Messages()[1].box, Box::kTell);
  EXPECT_EQ(downloader_.Urls(),
            (std::vector<std::string>{ChartUrl("20260227"), "http://guide.test/"}));
  const auto log = Log();
  // Asserted before the first five lines are copied out; begin() + 5 on a shorter log would be
  // undefined.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(
      std::vector<std::u16string>(log.begin(), log.begin() + 5),
      (std::vector<std::u16string>{u"+++++", AsciiToText(ChartUrl("20260227")), kUntoldFailure,
                                   u"http://guide.test/", u"2026/02/27 D/L Size = 21,041Bytes"}));
  // The top page has taken the place of the chart page, and the stations are parsed over it.
  EXPECT_EQ(state_.page.size(), 21041u);
  // Two stations over eight days make 16 steps. Both ran for the first day, though the page has no
  // column for them.
  EXPECT_EQ(Text2(), u"2/16");
}

TEST_F(BatchTest, TopPageWithoutTheMarkerEndsTheBatchSilently) {
  AddStations(1);
  // The place of "strong" decides, not that of the "<" before it. Places 16990 and 20001 are
  // outside the accepted stretch, 17001 is inside.
  std::string near_miss(17000, '.');
  near_miss += "<strong>";  // begins at 17000, but "strong" only at 17001: still inside
  for (const auto& [top, shown] :
       {std::pair{std::string(16990, '.') + "strong", false},
        std::pair{std::string(20001, '.') + "strong", false}, std::pair{near_miss, true}}) {
    screen_.log.clear();
    screen_.overall_texts.clear();
    // The messages are not emptied between the cases, so each case looks only at how many it
    // added.
    const size_t before = Messages().size();
    ChartFailsWith(404, 0, top);
    screen_.QueueAnswer(false);
    Run(kTodayAndTomorrow);
    // Outside the stretch there is only the question about the chart. Inside it there are three
    // boxes: the question, the excerpt, and the question for the second day, which finds no queued
    // answer and ends the batch.
    EXPECT_EQ(Messages().size() - before, shown ? 3u : 1u) << top.size();
    EXPECT_EQ(Text2().empty(), !shown) << top.size();
  }
}

TEST_F(BatchTest, DebugBitEightFailsEveryChartAndKickWithoutADisplayIsNotedOnce) {
  // With this bit set a chart download counts as failed with -1, shown as FFFFFFFF, although the
  // script below answers 0.
  state_.settings.debug_level = 8;
  state_.settings.kick = u"firefox";
  ChartFailsWith(0, 0, TopPage());
  // Each box takes one answer, a box that only tells included: no to the first question, OK to the
  // excerpt, no to the second question.
  screen_.QueueAnswer(false);
  screen_.QueueAnswer(true);
  screen_.QueueAnswer(false);
  Run(kTodayAndTomorrow);
  ASSERT_EQ(Messages().size(), 4u);
  // Boxes 0 and 2 are the questions of the two days; 1 and 3 are the excerpts.
  for (int k : {0, 2}) {
    EXPECT_EQ(Messages()[k].text, u"MY番組表 受信に失敗しました\rReturn FFFFFFFF\r終了しますか？");
  }
  // The note comes once for the batch, not once for each day.
  EXPECT_EQ(LogCount(u"ブラウザでの取得 (kick=) には画面が要ります: 画面がないため使いません"), 1);
  EXPECT_EQ(downloader_.Urls(),
            (std::vector<std::string>{ChartUrl("20260227"), "http://guide.test/",
                                      ChartUrl("20260228"), "http://guide.test/"}));
}

TEST_F(BatchTest, DebugAboveZeroLoadsTheReplacementPageForThisAndLaterDays) {
  state_.settings.debug_level = 1;
  // At a level above 0 this file is read after the top page and takes its place.
  WriteFile(dir_ / "stp1_ok.tmp", std::string(2345, 'r'));
  screen_.QueueAnswer(false);
  ChartFailsWith(404, 0, TopPage());
  // A copy, since the next statement overwrites the script it comes from.
  const auto failing = downloader_.script;
  downloader_.script = [failing, this](const std::string& url, const fs::path& file) {
    // The call is recorded before the script runs, so a size of 3 means the third call: chart, top
    // page, then the second day's chart.
    if (downloader_.calls.size() == 3) {
      WriteFile(file, std::string(3456, 'd'));
      return 0;
    }
    return failing(url, file);
  };
  Run(kTodayAndTomorrow);
  EXPECT_EQ(LogCount(u"2026/02/27 D/L Size = 21,041Bytes"), 1);
  // The first day logs two sizes: that of the top page, and after it, marked "new", that of the
  // replacement.
  EXPECT_EQ(LogCount(u"2026/02/27 new D/L Size = 2,345Bytes"), 1);
  ASSERT_EQ(downloader_.calls.size(), 3u);
  EXPECT_EQ(downloader_.calls[1].file, fs::path("stp1.tmp"));
  // Once the replacement was used, later days are downloaded into its file, and stp1.tmp is no
  // longer written.
  EXPECT_EQ(downloader_.calls[2].file, fs::path("stp1_ok.tmp"));
  EXPECT_EQ(LogCount(u"2026/02/28 D/L Size = 3,456Bytes"), 1);
  EXPECT_EQ(state_.page.size(), 3456u);
  EXPECT_TRUE(fs::exists(dir_ / "stp1.tmp"));  // kept at a level other than 0
}

TEST_F(BatchTest, MissingReplacementPageIsLoggedAsEmpty) {
  state_.settings.debug_level = 1;
  ChartFailsWith(404, 0, TopPage());
  screen_.QueueAnswer(false);
  Run(kToday);
  EXPECT_EQ(LogCount(u"ページファイル stp1_ok.tmp : ファイルがありません"), 1);
  EXPECT_EQ(LogCount(u"2026/02/27 new D/L Size = 0Bytes"), 1);
  // The top page had already been loaded here. A missing replacement leaves an empty page and not
  // that one.
  EXPECT_TRUE(state_.page.empty());
}

TEST_F(BatchTest, ProgressOverTheRangeAndCancelAfterAStation) {
  struct Case {
    DayRange range;
    bool cancel;  // a click on Command1 during the first day's yield
    std::vector<std::u16string> text2;
    int value;
    int days;
  };
  std::vector<std::u16string> all;
  // Three stations over eight days make 24 steps, whatever range is asked.
  for (int k = 1; k <= 24; ++k) all.push_back(Decimal(k) + u"/24");
  const std::vector<Case> cases = {
      // The bar shows the steps done, as the text beside it does: full after the last.
      {kAllDays, false, all, 24, 8},
      {kAllDays, true, {u"1/24"}, 1, 1},
      {{6, 6}, false, {u"19/24", u"20/24", u"21/24"}, 21, 1},
      {{6, 6}, true, {u"19/24"}, 19, 1},
      {{9, 9}, false, {u"28/24", u"29/24", u"30/24"}, 24, 1},  // the bar stops at its maximum
  };
  AddStations(3);
  for (const Case& c : cases) {
    screen_.overall_texts.clear();
    screen_.log.clear();
    // A case that cancelled has left this false, and the next batch would end at once.
    screen_.running = true;
    screen_.SetYieldHook([&] {
      // The yield comes after the download and before the first station. That station is still
      // stepped through, so a cancelled batch shows one step.
      if (c.cancel) screen_.running = false;
    });
    Run(c.range);
    // A range that starts later starts further along: day 6 has 6 x 3 = 18 steps before it and
    // begins at 19. Day 9 begins at 28, past the total.
    EXPECT_EQ(screen_.overall_texts, c.text2) << c.range.first << " " << c.cancel;
    EXPECT_EQ(screen_.overall_max, 24);
    EXPECT_EQ(screen_.overall_value, c.value);
    EXPECT_EQ(LogCount(u"+++++"), c.days);
  }
}

TEST_F(BatchTest, EmptyStationListStillFetchesEveryDay) {
  Run(kAllDays);
  EXPECT_EQ(downloader_.calls.size(), 8u);
  EXPECT_EQ(LogCount(u"+++++"), 8);
  // No stations times eight days; a maximum of 0 has to be accepted.
  EXPECT_EQ(screen_.overall_max, 0);
  EXPECT_TRUE(screen_.overall_texts.empty());
}

TEST_F(BatchTest, CarriedOverEndsAreEmptiedOnTheFirstDayOfTheRange) {
  AddStations(3);
  // The range begins at day 1, so it is the first day asked that empties the ends, not day 0.
  Run(DayRange{1, 1});
  // The page has no programmes for the three stations, so nothing fills the ends again.
  EXPECT_EQ(state_.carried_ends, std::vector<std::optional<DateTime>>(3));
}

std::u16string Row(std::u16string_view end) {
  // Only the end varies, since the tests that use this row look at the end a station carries over.
  return MakeEntryRow(u"2026/02/27", u"2026/02/27 23:30", end, u"Lz", u"深夜映画", u"");
}

TEST_F(BatchTest, CancelledStationTakesItsEndFromTheLastEntryRowLeft) {
  AddStations(2);
  // The rows are put in before the first station is worked on, as if they had been parsed for it,
  // and the cancel comes in the same yield.
  screen_.SetYieldHook([this] {
    entries_.Append(Row(u"2026/02/28 01:00"));
    entries_.Append(Row(u"2026/02/28 05:20"));
    screen_.running = false;
  });
  Run(kTodayAndTomorrow);
  // The last row in the list gives the end, 05:20 and not 01:00.
  EXPECT_EQ(state_.carried_ends[0], (DateTime{2026, 2, 28, 5, 20, 0}));
  EXPECT_EQ(state_.carried_ends[1], kEarlierEnd);  // never reached
  // The rows are emptied after a cancel too, so that they cannot be taken for another station's.
  EXPECT_TRUE(entries_.empty());
  EXPECT_EQ(static_cast<int>(rows_.rows.size()), 0);
  EXPECT_EQ(LogCount(u"+++++"), 1);
}

void CreateGuideDatabase(const fs::path& file) {
  sqlite3* db = nullptr;
  // sqlite3_open creates the file when it is missing. ASSERT_EQ returns from this function only,
  // so a failure is recorded but the calling test runs on.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, guidedb::kGuideSchemaSql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(BatchTest, StationWithoutRowsKeepsTheEndOfTheDayBefore) {
  state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
  // The file is a SQLite database in spite of its extension.
  CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
  AddStations(2);
  bool first_day = true;
  screen_.SetYieldHook([&] {
    // One row is added at the first yield only, so the first station has a programme on the first
    // day and none on the second.
    if (first_day) entries_.Append(Row(u"2026/02/28 05:20"));
    first_day = false;
  });
  Run(kTodayAndTomorrow);
  // The second day brought no row for this station, and the end from the first day stands.
  EXPECT_EQ(state_.carried_ends[0], (DateTime{2026, 2, 28, 5, 20, 0}));
  // This station had no row on either day; its earlier end was emptied on the first day and
  // nothing replaced it.
  EXPECT_EQ(state_.carried_ends[1], std::nullopt);
  EXPECT_TRUE(entries_.empty());
  EXPECT_EQ(static_cast<int>(rows_.rows.size()), 0);
  // The row went to the station it was parsed for.
  auto db = engine_.Open(dir_ / "mAgicTV5.mdb", "");
  const auto rows = db->Query("SELECT station_code, station_name FROM station", {});
  // One row only: the station without programmes was not written to the table.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (DbRow{std::u16string(u"1000"), std::u16string(u"局0")}));
}

TEST_F(BatchTest, DatabaseFailureLeavesTheBatch) {
  state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");  // no database
  AddStations(1);
  screen_.SetYieldHook([this] { entries_.Append(Row(u"2026/02/28 05:20")); });
  // The error comes out of the call uncaught; the single day mark below shows that the second day
  // was not begun.
  EXPECT_THROW(RunBatchWithEntries(state_, services_, kTodayAndTomorrow, entries_), DatabaseError);
  EXPECT_EQ(LogCount(u"+++++"), 1);
}

// The real downloader against a real server on 127.0.0.1.
class BatchOverHttpTest : public BatchTest {
 protected:
  BatchOverHttpTest() {
    // The real downloader runs inside the scripted one, so the calls are still recorded. Its
    // failure is copied after each call because the batch asks the scripted downloader for the
    // reason.
    downloader_.script = [this](const std::string& url, const fs::path& file) {
      const int32_t status = curl_.Download(url, file);
      downloader_.failure = curl_.LastFailure();
      return status;
    };
  }
  CurlDownloader curl_{CurlDownloader::Limits{std::chrono::seconds(5), std::chrono::seconds(5),
                                              std::chrono::seconds(20)}};
};

TEST_F(BatchOverHttpTest, GoodPageLoadsWithItsExactSize) {
  std::string body(54321, 'x');
  // Three characters of three bytes each replace nine bytes, so the size stays 54321.
  body.replace(100, 9, "番組表");
  HttpServer server([&](const std::string&) { return HttpServer::Response{200, body}; });
  state_.settings.site = server.base_url();
  Run(kToday);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(std::string(state_.page.begin(), state_.page.end()), body);
  EXPECT_EQ(LogCount(u"2026/02/27 D/L Size = 54,321Bytes"), 1);
  // The address as the server received it, without the host, to show that the query arrives
  // unchanged.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{
                                   "/m/chart.action?id=-1&head=202602270500&span=30&chartWidth=950"
                                   "&cellHeight=3&sticky=true&descriptive=true&iepgType=1"
                                   "&buttonType=0"});
  EXPECT_FALSE(fs::exists(dir_ / "stp1.tmp"));
}

TEST_F(BatchOverHttpTest, MissingChartPageReachesTheMessage) {
  HttpServer server([](const std::string& target) -> std::optional<HttpServer::Response> {
    // Only the root is served; an empty answer reaches the client as a 404.
    if (target == "/") return HttpServer::Response{200, TopPage()};
    return std::nullopt;
  });
  state_.settings.site = server.base_url();
  screen_.QueueAnswer(false);
  Run(kToday);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].text, u"MY番組表 受信に失敗しました\rReturn 194\r終了しますか？");
  // The first 14 characters run up to and including the bracket: 8 for the words, 1 for the break,
  // 4 digits and the bracket.
  EXPECT_EQ(Messages()[1].text.substr(0, 14), u"TOP PAGE\r4656]");
  EXPECT_EQ(state_.page.size(), TopPage().size());
}

// A failed download says why on a log line before its message, which keeps the code.
TEST_F(BatchOverHttpTest, AFailedDownloadSaysWhyOnALogLine) {
  // The code goes into the message box in hexadecimal and the reason into the log. 7 is curl's own
  // code for a connection that failed; 500 and 404 are HTTP statuses.
  const struct {
    const char* what;
    int status;  // 0: nobody listens
    std::u16string code;
    std::u16string reason;
  } cases[] = {
      {"refused", 0, u"7", u"接続を拒否されました (Couldn't connect to server)"},
      {"HTTP 500", 500, u"1F4", u"サーバーが HTTP 500 (サーバー内部のエラー) を返しました"},
      {"HTTP 404", 404, u"194", u"サーバーが HTTP 404 (ページがありません) を返しました"},
  };
  // Without retries each failure is final at the first attempt, which keeps the log down to three
  // lines.
  state_.settings.retries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer server([&c](const std::string&) {
      // The case with status 0 never reaches this server, as its site points at a port where
      // nobody listens.
      return std::optional<HttpServer::Response>(HttpServer::Response{c.status, "<html></html>"});
    });
    state_.settings.site = c.status == 0
                               ? "http://127.0.0.1:" + std::to_string(testing::UnusedPort())
                               : server.base_url();
    screen_.log.clear();
    screen_.messages.clear();
    // Yes ends the batch after the first question, so the top page adds no lines or boxes.
    screen_.QueueAnswer(true);
    Run(kToday);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text,
              u"MY番組表 受信に失敗しました\rReturn " + c.code + u"\r終了しますか？");
    // The day mark, the address, and the reason last.
    ASSERT_EQ(Log().size(), 3u);
    EXPECT_EQ(Log()[2], u"受信に失敗した理由: " + c.reason);
  }
}

TEST_F(BatchOverHttpTest, RefusedConnectionReachesBothMessages) {
  state_.settings.site = "http://127.0.0.1:" + std::to_string(testing::UnusedPort());
  // No leads to the top page, which is refused in the same way and ends the batch.
  screen_.QueueAnswer(false);
  Run(kToday);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].text, u"MY番組表 受信に失敗しました\rReturn 7\r終了しますか？");
  EXPECT_EQ(Messages()[1].text, u"TOP画面　受信に失敗しました\rReturn 7終了します");
  EXPECT_TRUE(state_.page.empty());
  // The top page's failure is told as the chart page's was.
  const auto log = Log();
  // Once for the chart page and once for the top page.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       u"受信に失敗した理由: 接続を拒否されました (Couldn't connect to server)"),
            2);
}

// Chart markup of one station column; cells are (yyyymmddhhmm, title), the last one the next
// broadcast day's first.
std::string Column(const std::string& id,
                   const std::vector<std::pair<std::string, std::string>>& cells) {
  // The column is bounded by a top and a bottom marker that carry its id, and each cell's id is
  // the station's followed by the time it starts. A programme ends where the next cell starts;
  // that is why a column needs one more cell than it has programmes to store.
  std::string markup = "<div class=\"cell-station-top-" + id + "\" title=\"" + id + "\"></div>\n";
  for (const auto& [stamp, title] : cells) {
    markup += "<div class=\"cell-schedule genre-105\" style=\"height:87px;\"><div id=\"cell-" + id +
              stamp + "\"><span class=\"schedule-title\">" + title +
              "</span><span class=\"schedule-summary\">s</span></div></div>\n";
  }
  return markup + "<div class=\"cell-station-bottom-" + id + "\"></div>\n";
}

TEST_F(BatchTest, DayPagesGoToTheirStationsInColumnOrderAndCarryTheLastEnd) {
  state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
  CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
  AddStations(2);
  // In the first column 朝 runs from 05:00 to 12:00 and 昼 from 12:00 to 05:00 of the next day. The
  // cell x only supplies that last end and is not stored.
  const std::string day0 =
      Column("ST0001", {{"202602270500", "朝"}, {"202602271200", "昼"}, {"202602280500", "x"}}) +
      Column("ST0002", {{"202602270500", "映画"}, {"202602272000", "夜"}, {"202602280500", "x"}});
  // The next day lists the first station only.
  const std::string day1 =
      Column("ST0001", {{"202602280500", "朝2"}, {"202602281300", "昼2"}, {"202603010500", "x"}});
  downloader_.script = [&](const std::string& url, const fs::path& file) {
    // The page is chosen by the date in the address, so each day gets its own programmes.
    WriteFile(file, url.find("head=20260227") != std::string::npos ? day0 : day1);
    return 0;
  };
  Run(kTodayAndTomorrow);
  // The second day's last programme ends at 05:00 on 03/01, which becomes the first station's
  // carried end.
  EXPECT_EQ(state_.carried_ends[0], (DateTime{2026, 3, 1, 5, 0, 0}));
  // This station had no column on the second day, so it keeps the end from the first.
  EXPECT_EQ(state_.carried_ends[1], (DateTime{2026, 2, 28, 5, 0, 0}));
  auto db = engine_.Open(dir_ / "mAgicTV5.mdb", "");
  const auto rows = db->Query(
      "SELECT station_code, event_content, event_etime FROM event ORDER BY station_code, "
      "event_stime",
      {});
  std::vector<std::u16string> got;
  for (const DbRow& r : rows)
    got.push_back(std::get<std::u16string>(r[0]) + u" " + std::get<std::u16string>(r[1]));
  // Two days of the first station and one of the second, with no title under the wrong code.
  EXPECT_EQ(got, (std::vector<std::u16string>{u"1000 朝", u"1000 昼", u"1000 朝2", u"1000 昼2",
                                              u"1001 映画", u"1001 夜"}));
}

// A failure that ends the run in the middle of a day (here thrown from a yield while the second
// station is parsed) keeps the stations parsed before it.
TEST_F(BatchTest, AFailureInTheMiddleOfADayKeepsTheStationsBeforeIt) {
  state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
  CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
  AddStations(2);
  std::string page = Column("ST0001", {{"202602270500", "朝"}, {"202602280500", "x"}});
  page += std::string(3000, ' ');  // the second column's search yields on its way
  page += Column("ST0002", {{"202602270500", "映画"}, {"202602280500", "x"}});
  downloader_.page = page;
  screen_.SetYieldHook([this] {
    const auto log = Log();
    // A line with this text is logged for each station parsed. Exactly one means that the first
    // station is through and the second is not.
    if (std::count_if(log.begin(), log.end(), [](const std::u16string& line) {
          return line.find(u"件 漢字変換") != std::u16string::npos;
        }) == 1) {
      throw std::runtime_error("failure while the second station is parsed");
    }
  });
  // The exception passes out of the batch; what it leaves in the database is read back below.
  EXPECT_THROW(Run(kToday), std::runtime_error);
  auto db = engine_.Open(dir_ / "mAgicTV5.mdb", "");
  EXPECT_EQ(db->Query("SELECT station_code, event_content FROM event", {}),
            (std::vector<DbRow>{{std::u16string(u"1000"), std::u16string(u"朝")}}));
}

// The entry rows are shown at debug level 4: the view holds the same rows after each of its
// changes and ends the station empty; at other levels it is not fed at all.
TEST_F(BatchTest, TheViewMirrorsTheEntryRowsOnlyWhenTheDebugLevelShowsIt) {
  state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
  CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
  AddStations(2);
  // Replacements, merges and wrapped titles change rows in place and remove them.
  state_.settings.chg_rules = {{u"ニュース", u"ＮＥＷＳ"}};
  state_.settings.CMB_rules = {{u'2', u"2026/02/27 ", u"（）"}};
  state_.settings.titlx = 2;
  const std::string page =
      sample::MakeChartPage(DateTime{2026, 2, 27}, sample::ChartOptions{2, 30});
  downloader_.script = [&](const std::string&, const fs::path& file) {
    WriteFile(file, page);
    return 0;
  };
  // 5 contains the bit 4 and shows the rows as 4 does; 0 does not.
  for (const int16_t debug_level : {4, 5, 0}) {
    SCOPED_TRACE(debug_level);
    state_.settings.debug_level = debug_level;
    screen_.log.clear();
    std::map<std::string, int> changes;
    int mismatches = 0;
    // Compared at each change, so the entry list must already hold the new state when it tells its
    // view.
    rows_.on_change = [&](const std::string& change) {
      ++changes[change];
      if (rows_.rows != entries_.rows()) ++mismatches;
    };
    Run(kToday);
    // The callback refers to locals of this pass of the loop and must be gone before they are.
    rows_.on_change = nullptr;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(static_cast<int>(rows_.rows.size()), 0);
    if (debug_level == 0) {
      EXPECT_TRUE(changes.empty());
    } else {
      EXPECT_GT(changes["add"], 0);
      // A replacement or a merge that changes a row in place shows up as "set", a row taken out as
      // "remove"; the settings above make both happen.
      EXPECT_GT(changes["set"], 0);
      EXPECT_GT(changes["remove"], 0);
      EXPECT_EQ(changes["clear"], 2);  // once after each station
    }
    auto db = engine_.Open(dir_ / "mAgicTV5.mdb", "");
    // Three runs over one database still leave two rows, so a station already present is not added
    // again.
    EXPECT_EQ(db->Query("SELECT station_code FROM station", {}).size(), 2u);
  }
}

// Imports the day pages in turn (each run one day's page over the database) and returns the
// stored rows as "station title".
// Over the engine as it is, and through the guard that lets only Access SQL pass (where the
// day's stations are written each in a transaction of its own).
class StoredDayTest : public BatchTest, public ::testing::WithParamInterface<bool> {
 protected:
  StoredDayTest() {
    // The members are complete when this body runs, so the address of guarded_ can be taken here
    // although it is declared further down.
    if (GetParam()) services_in_use_ = &guarded_;
    state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
    CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
    AddStations(3);
    // The script reads page_ at each download, so Import only has to change the string.
    downloader_.script = [this](const std::string&, const fs::path& file) {
      WriteFile(file, page_);
      return 0;
    };
  }
  void Import(const std::string& page) {
    page_ = page;
    // Each import is for today, so a second one replaces the same day.
    Run(kToday);
  }
  std::vector<std::u16string> Stored() {
    // Read through the engine itself in both variants: the guard is for the batch's statements,
    // not for this query.
    auto db = engine_.Open(dir_ / "mAgicTV5.mdb", "");
    std::vector<std::u16string> got;
    for (const DbRow& r : db->Query(
             "SELECT station_code, event_content FROM event ORDER BY station_code, event_stime",
             {})) {
      got.push_back(std::get<std::u16string>(r[0]) + u" " + std::get<std::u16string>(r[1]));
    }
    return got;
  }
  std::string page_;
  // Wraps the engine of the base fixture, so both variants write the same database file.
  testing::AccessSqlGuard guard_{engine_};
  BatchServices guarded_{screen_, guide_, downloader_, guard_, charset_, clock_, nullptr, &rows_};
};

INSTANTIATE_TEST_SUITE_P(Engines, StoredDayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // GoogleTest appends this to the test's name, so it may hold only
                           // letters, digits and underscores.
                           return param.param ? "AccessSql" : "Sqlite";
                         });

std::string ThreeStationDay(const std::string& a, const std::string& b, const std::string& c) {
  // One programme for each station, from 05:00 to 05:00 of the next day, followed by the closing
  // cell.
  return Column("ST0001", {{"202602270500", a}, {"202602280500", "x"}}) +
         Column("ST0002", {{"202602270500", b}, {"202602280500", "x"}}) +
         Column("ST0003", {{"202602270500", c}, {"202602280500", "x"}});
}

TEST_P(StoredDayTest, StationsWithoutAColumnKeepTheirRowsAndTakeNoOtherColumn) {
  const std::string first = Column("ST0001", {{"202602270500", "新朝"}, {"202602280500", "x"}});
  const struct {
    const char* name;
    std::string page;
  } kCuts[] = {
      {"page cut after its first column", first},
      {"page ending inside the second column",
       first + "<div class=\"cell-station-top-ST0002\" title=\"ST0002\"></div>\n<div id=\"cell-"},
  };
  for (const auto& cut : kCuts) {
    SCOPED_TRACE(cut.name);
    // The three rows are put back before each cut, so the second case does not depend on the
    // first.
    Import(ThreeStationDay("朝", "昼", "夜"));
    ASSERT_EQ(Stored(), (std::vector<std::u16string>{u"1000 朝", u"1001 昼", u"1002 夜"}));
    screen_.log.clear();
    Import(cut.page);
    // Only the first station's day is replaced. The others keep 昼 and 夜, and neither takes the new
    // column of the first.
    EXPECT_EQ(Stored(), (std::vector<std::u16string>{u"1000 新朝", u"1001 昼", u"1002 夜"}));
    // The two stations without a column are named; the one found is not.
    const auto log = Log();
    for (const std::u16string station : {u"局0 (1000)", u"局1 (1001)", u"局2 (1002)"}) {
      // The first station was found and must not be named; the other two are named once each.
      EXPECT_EQ(
          std::count(log.begin(), log.end(), u"局 " + station + u" の列がページに見つかりません"),
          station == u"局0 (1000)" ? 0 : 1)
          << TextToUtf8(station);
    }
  }
}

// The purge of old days and a failure in the middle of a day: the purge and the stations
// parsed before the failure stay, the station in hand and those after keep their old rows.
TEST_P(StoredDayTest, PurgeAndAFailureInTheMiddleOfADay) {
  // Switches on the purge of days before the cutoff, which is 02/25 here; the row added below
  // starts on 01/05.
  state_.settings.mdbment = u"del";
  engine_.Open(dir_ / "mAgicTV5.mdb", "")
      ->Execute(
          "INSERT INTO event (station_code, event_code, start_date, event_content) "
          "VALUES ('1001', 'old', '2026-01-05 00:00:00', '先月')");
  Import(ThreeStationDay("朝", "昼", "夜"));
  // The old row of station 1001 is gone, and only today's rows are left.
  EXPECT_EQ(Stored(), (std::vector<std::u16string>{u"1000 朝", u"1001 昼", u"1002 夜"}));
  std::string page = ThreeStationDay("新朝", "新昼", "新夜");
  // The spaces go in front of the first place that names the second station, which is its column's
  // top marker.
  page.insert(page.find("ST0002"), std::string(3000, ' '));  // the second search yields
  screen_.SetYieldHook([this] {
    const auto log = Log();
    // The log still holds the three lines of the first import, so the fourth is that of the first
    // station in the second import.
    if (std::count_if(log.begin(), log.end(), [](const std::u16string& line) {
          return line.find(u"件 漢字変換") != std::u16string::npos;
        }) == 4) {
      throw std::runtime_error("failure while the second station is parsed");
    }
  });
  EXPECT_THROW(Import(page), std::runtime_error);
  // The first station was stored before the failure. The second was in hand and the third not
  // begun, so both show the titles of the first import.
  EXPECT_EQ(Stored(), (std::vector<std::u16string>{u"1000 新朝", u"1001 昼", u"1002 夜"}));
}

TEST_P(StoredDayTest, ALeftOutStationKeepsTheColumnsAfterItInTheirPlaces) {
  // The second line keeps its place in the list but its column is not stored. If it were dropped
  // from the list, 1002 would get the second column and with it 昼.
  state_.settings.stations[1].code = kLeftOutStationCode;
  Import(ThreeStationDay("朝", "昼", "夜"));
  EXPECT_EQ(Stored(), (std::vector<std::u16string>{u"1000 朝", u"1002 夜"}));
  const BatchSummary& got = state_.summary;
  // The left-out station is not counted, so two stored station-days are enough for a complete
  // batch.
  EXPECT_EQ(got.stations, 2);
  EXPECT_EQ(got.station_days_stored, 2);
  EXPECT_EQ(got.station_days_without_rows, 0);
  EXPECT_TRUE(got.Complete());
  // The line still comes for all three places, the left-out one included.
  EXPECT_EQ(LogCount(u"______"), 3);
}

// The second line of a code given twice holds its column's place: the first line's station gets
// its own column, the third station the third column, and the batch falls short.
TEST_P(StoredDayTest, ASecondLineOfACodeKeepsTheColumnsInTheirPlaces) {
  state_.settings.stations[1].code = kLeftOutStationCode;
  // This count is the only difference from the test above. The same rows are stored, and the
  // refused line alone keeps the batch from being complete.
  state_.settings.station_lines_refused = 1;
  Import(ThreeStationDay("朝", "昼", "夜"));
  EXPECT_EQ(Stored(), (std::vector<std::u16string>{u"1000 朝", u"1002 夜"}));
  EXPECT_EQ(state_.summary.station_days_stored, 2);
  EXPECT_FALSE(state_.summary.Complete());
}

TEST_P(StoredDayTest, APageInAnotherCodeLeavesTheDayAsItWas) {
  Import(ThreeStationDay("朝のニュース", "昼のドラマ", "夜の映画"));
  const std::vector<std::u16string> before = Stored();
  ASSERT_EQ(before.size(), 3u);
  screen_.log.clear();
  // The same page as a Shift_JIS site sends it.
  Import(charset_.TextToSJis(Utf8ToText(ThreeStationDay("朝の天気", "昼の旅", "夜の歌"))));
  // The bytes are not valid UTF-8, so the whole day is refused before a station's rows are
  // touched.
  EXPECT_EQ(Stored(), before);
  const auto log = Log();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::u16string& line) {
                           return line.starts_with(u"2026/02/27 のページは UTF-8 ではないので");
                         }),
            log.end())
      << TextToUtf8(log.back());
  // No station was stepped through at all.
  EXPECT_EQ(LogCount(u"______"), 0);
}

// A stale cache serving the first day's page for every day, and a table whose rules refuse the
// new rows: every station's day that could not be replaced keeps its rows, with a line that
// says why and a count in the summary.
TEST_P(StoredDayTest, ADayThatCannotBeReplacedKeepsItsRows) {
  // The pages of the first import. Each case starts from these seven programmes over two days, so
  // a day that was kept can be told from one that was replaced by its titles.
  const std::string day1 = ThreeStationDay("朝", "昼", "夜");
  const std::string day2 =
      Column("ST0001", {{"202602280500", "朝2"}, {"202602281200", "昼2"}, {"202603010500", "x"}}) +
      Column("ST0002", {{"202602280500", "昼2"}, {"202603010500", "x"}}) +
      Column("ST0003", {{"202602280500", "夜2"}, {"202603010500", "x"}});
  const std::vector<std::u16string> both_days = {u"1000 朝",  u"1000 朝2", u"1000 昼2", u"1001 昼",
                                                 u"1001 昼2", u"1002 夜",  u"1002 夜2"};
  struct Case {
    const char* what;
    const char* change;  // to the tables, after the first import
    bool stale;          // the first day's page comes for both days
    std::vector<std::u16string> stored;
    std::u16string line;
    int another_date;
    int refused;
  };
  const std::vector<Case> cases = {
      {"the first day's page for both days",
       "",
       true,
       {u"1000 新朝", u"1000 新朝ワイド", u"1000 朝2", u"1000 昼2", u"1001 新昼",
        u"1001 新昼ワイド", u"1001 昼2", u"1002 新夜", u"1002 新夜ワイド", u"1002 夜2"},
       u"2026/02/28 のページは 2026/02/27 の番組表なので取り込みません (3/3 局の列が別の日のも"
       u"の)",
       1,
       0},
      {"a trigger refusing one station's programmes",
       "CREATE TRIGGER no_1001 BEFORE INSERT ON event WHEN NEW.station_code = '1001' "
       "BEGIN SELECT RAISE(ABORT, 'closed'); END;",
       false,
       {u"1000 新朝", u"1000 新朝ワイド", u"1000 新朝2", u"1001 昼", u"1001 昼2", u"1002 新夜",
        u"1002 新夜ワイド", u"1002 新夜2"},
       u"局 1001 局1 の 2026/02/28 の番組はデータベースが受け付けないため、前の番組のままにし"
       u"ます: closed",
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case, which also does away with the trigger of the case before.
    fs::remove(dir_ / "mAgicTV5.mdb");
    CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
    std::string first = day1;
    std::string second = day2;
    // first and second are captured by reference, so assigning to them further down changes what
    // is served without a new script.
    auto serve = [&](const std::string& url, const fs::path& file) {
      WriteFile(file, url.find("head=20260227") != std::string::npos ? first : second);
      return 0;
    };
    downloader_.script = serve;
    Run(kTodayAndTomorrow);
    ASSERT_EQ(Stored(), both_days);
    if (*c.change != '\0') {
      auto db = engine_.Open(dir_ / "mAgicTV5.mdb", "");
      db->Execute(c.change);
    }
    first.clear();
    for (const char* id : {"ST0001", "ST0002", "ST0003"}) {
      // The sixth character of the id is the station's digit, and it picks the title.
      const std::string title = id[5] == '1' ? "新朝" : id[5] == '2' ? "新昼" : "新夜";
      first += Column(
          id, {{"202602270500", title}, {"202602271200", title + "ワイド"}, {"202602280500", "x"}});
    }
    // The stale case serves the first day's page for the second day as well. Otherwise the second
    // day gets a page of its own with one new programme for each station.
    second = c.stale ? first
                     : Column("ST0001", {{"202602280500", "新朝2"}, {"202603010500", "x"}}) +
                           Column("ST0002", {{"202602280500", "新昼2"}, {"202603010500", "x"}}) +
                           Column("ST0003", {{"202602280500", "新夜2"}, {"202603010500", "x"}});
    screen_.log.clear();
    Run(kTodayAndTomorrow);
    // Where the trigger refuses the new rows, the old ones of station 1001 must still be there: a
    // replacement that fails may not leave the day emptied.
    EXPECT_EQ(Stored(), c.stored);
    // The line expected is the one for 02/28. The trigger refuses 02/27 as well, on a line that
    // carries that date.
    EXPECT_EQ(LogCount(c.line), 1);
    const BatchSummary& got = state_.summary;
    EXPECT_EQ(got.days_of_another_date, c.another_date);
    EXPECT_EQ(got.station_days_refused, c.refused);
    // Three stations on two days make 6. A page of another date takes away all three stations of
    // its day, 6 - 3 = 3; the trigger takes one station on both days, 6 - 2 = 4.
    EXPECT_EQ(got.station_days_stored, 6 - 3 * c.another_date - c.refused);
    EXPECT_FALSE(got.Complete());
  }
}

// The sample site's page of day with the columns listed taken from the page of another day.
std::string MixedPage(const DateTime& day, const DateTime& other, const std::vector<int>& columns) {
  // The same options for both pages, so that the columns correspond by their numbers, which count
  // from 0.
  const sample::ChartOptions options;
  std::string page = sample::MakeChartPage(day, options);
  const std::string other_page = sample::MakeChartPage(other, options);
  auto span = [&](const std::string& of, int s) {
    const size_t begin =
        of.find("<div class=\"station-column\" data-index=\"" + std::to_string(s) + "\"");
    // A column reaches up to the start of the next one. The last has no next one and ends where
    // the main part of the page closes.
    size_t end = of.find("<div class=\"station-column\"", begin + 1);
    if (end == std::string::npos) end = of.find("</div>\n</main>");
    return std::pair{begin, end};
  };
  // From the last column back, so that the places of the earlier ones stay.
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
    const auto [begin, end] = span(page, *it);
    const auto [other_begin, other_end] = span(other_page, *it);
    page.replace(begin, end - begin, other_page, other_begin, other_end - other_begin);
  }
  return page;
}

// A page of another day, or some columns of one, never replace a station's day: those
// station-days keep their rows, each is named on a line and counted, and the batch falls short.
TEST_P(StoredDayTest, APageOrAColumnOfAnotherDayKeepsTheStationsDay) {
  // Three stations come from the fixture; these five make eight, one for each column of the sample
  // page.
  for (int s = 3; s < 8; ++s) {
    state_.settings.stations.push_back({u"局" + Decimal(s), Decimal(1000 + s)});
  }
  const DateTime days[] = {{2026, 2, 27}, {2026, 2, 28}};
  auto day_of = [](const std::string& url) {
    return url.find("head=20260227") != std::string::npos ? DateTime{2026, 2, 27}
                                                          : DateTime{2026, 2, 28};
  };
  struct Case {
    const char* what;
    int other_day;  // the other day's pages, in days from the day asked
    std::vector<int> columns;
  };
  // From a whole page down to a single column, and with the other day both after and before the
  // day asked. Half a page of the wrong day still leaves the other half to be stored.
  const std::vector<Case> cases = {
      {"the next day's page for every day", 1, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"four of eight columns from the next day", 1, {4, 5, 6, 7}},
      {"five columns of the day and three of the day before", -1, {5, 6, 7}},
      {"one column of the next day", 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "mAgicTV5.mdb");
    CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
    downloader_.script = [&](const std::string& url, const fs::path& file) {
      WriteFile(file, sample::MakeChartPage(day_of(url)));
      return 0;
    };
    Run(kTodayAndTomorrow);
    // Checked before the rows are marked: what follows means something only if all 16 station-days
    // were stored.
    ASSERT_TRUE(state_.summary.Complete());
    // The rows stored so far are marked, so that a day replaced shows.
    engine_.Open(dir_ / "mAgicTV5.mdb", "")
        ->Execute("UPDATE event SET event_content = '旧' || event_content");
    const std::vector<std::u16string> before = Stored();

    downloader_.script = [&](const std::string& url, const fs::path& file) {
      const DateTime day = day_of(url);
      // The day asked is taken from the address, and the listed columns come from the page
      // other_day days away.
      WriteFile(file, MixedPage(day, AddDays(day, c.other_day), c.columns));
      return 0;
    };
    screen_.log.clear();
    Run(kTodayAndTomorrow);

    const bool whole_page = c.columns.size() == 8;
    std::vector<std::u16string> kept;
    for (const std::u16string& row : Stored()) {
      // A row reads like "1003 旧...": the first four characters are the code, and 1003 - 1000 is
      // column 3. The title begins at character 5.
      const int station = std::stoi(TextToUtf8(row.substr(0, 4))) - 1000;
      const bool wrong = std::find(c.columns.begin(), c.columns.end(), station) != c.columns.end();
      // A row that still has its mark was not replaced. That must hold for exactly the stations
      // whose column came from the other day.
      EXPECT_EQ(row.substr(5, 1) == u"旧", wrong) << TextToUtf8(row);
      if (wrong) kept.push_back(row);
    }
    std::vector<std::u16string> wrong_before;
    std::copy_if(before.begin(), before.end(), std::back_inserter(wrong_before),
                 [&](const std::u16string& row) {
                   const int station = std::stoi(TextToUtf8(row.substr(0, 4))) - 1000;
                   return std::find(c.columns.begin(), c.columns.end(), station) != c.columns.end();
                 });
    // Equal as whole lists, so none of the kept rows was lost or changed.
    EXPECT_EQ(kept, wrong_before);

    const BatchSummary& got = state_.summary;
    // The same columns are wrong on both days: four columns make 8 wrong station-days, and 16 - 8
    // = 8 are stored.
    const int wrong_days = static_cast<int>(c.columns.size()) * 2;
    // A page that is wrong in every column is counted as a day and not also by its stations, so
    // only one of these two counts is above zero.
    EXPECT_EQ(got.days_of_another_date, whole_page ? 2 : 0);
    EXPECT_EQ(got.station_days_of_another_date, whole_page ? 0 : wrong_days);
    EXPECT_EQ(got.station_days_stored, 16 - wrong_days);
    EXPECT_FALSE(got.Complete());
    for (const DateTime& day : days) {
      const std::u16string date = FormatDate(day);
      const std::u16string other = FormatDate(AddDays(day, c.other_day));
      if (whole_page) {
        EXPECT_EQ(LogCount(date + u" のページは " + other +
                           u" の番組表なので取り込みません (8/8 局の列が別の日のもの)"),
                  1);
        continue;
      }
      for (int s : c.columns) {
        // Only the beginning of the line is compared; it names the station, the day asked and the
        // day found.
        const std::u16string head = u"局 " + Decimal(1000 + s) + u" 局" + Decimal(s) + u" の " +
                                    date + u" の列は " + other + u" の番組表なので、";
        const auto log = Log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::u16string& line) { return line.starts_with(head); }),
                  1)
            << TextToUtf8(head);
      }
    }
  }
}

// Every day's page of the sample site passes for its own day, whatever its columns hold.
TEST_P(StoredDayTest, EveryPageOfItsOwnDayPasses) {
  for (int s = 3; s < 8; ++s) {
    state_.settings.stations.push_back({u"局" + Decimal(s), Decimal(1000 + s)});
  }
  downloader_.script = [&](const std::string& url, const fs::path& file) {
    // The five characters of "head=" are skipped to reach yyyymmdd, so 20261228 is read as
    // 2026/12/28.
    const size_t head = url.find("head=") + 5;
    const std::u16string date = Utf8ToText(url.substr(head, 4) + "/" + url.substr(head + 4, 2) +
                                           "/" + url.substr(head + 6, 2));
    WriteFile(file, sample::MakeChartPage(*ParseDateText(date)));
    return 0;
  };
  // Six runs of eight days cover 48 days, from 2026/12/28 to 2027/02/13, and so cross the end of a
  // month and of the year.
  clock_.Set(DateTime{2026, 12, 28, 8, 0, 0});
  for (int week = 0; week < 6; ++week) {
    Run(kAllDays);
    EXPECT_TRUE(state_.summary.Complete()) << TextToUtf8(BatchSummaryLine(state_.summary));
    // Eight days on, the length of a run, so the runs follow one another without a gap or an
    // overlap.
    clock_.Set(AddDays(clock_.Now(), 8));
  }
}

// The counts of a batch summary, compared as one value and printed by name.
struct Counts {
  // The zeros let a case name only the counts it expects to be above zero.
  int days_asked = 0;
  int days_arrived = 0;
  int days_not_utf8 = 0;
  int stored = 0;  // station-days
  int without_column = 0;
  int without_rows = 0;
  int64_t programmes = 0;
  int64_t left_out = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

Counts CountsOf(const BatchSummary& s) {
  // The values go in by position, in the order of the fields of Counts; two of the same type
  // exchanged would still compile.
  return {s.days_asked,
          s.days_arrived,
          s.days_not_utf8,
          s.station_days_stored,
          s.station_days_without_column,
          s.station_days_without_rows,
          s.programmes_stored,
          s.rows_left_out};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counts.
void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{days_asked " << c.days_asked << ", days_arrived " << c.days_arrived << ", days_not_utf8 "
      << c.days_not_utf8 << ", stored " << c.stored << ", without_column " << c.without_column
      << ", without_rows " << c.without_rows << ", programmes " << c.programmes << ", left_out "
      << c.left_out << "}";
}

// The summary counts each way a batch of two days over three stations can go, and calls it
// complete only when every station stored programmes on every day.
TEST_P(StoredDayTest, TheSummaryCountsWhatTheBatchDid) {
  const std::string day1 = ThreeStationDay("朝", "昼", "夜");
  // The first station's last programme starts before the next broadcast day, and the next day's
  // page lists it again: the table's key refuses it there.
  const std::string day1_late =
      Column("ST0001", {{"202602270500", "朝"}, {"202602280400", "深夜"}, {"202602280500", "x"}}) +
      Column("ST0002", {{"202602270500", "昼"}, {"202602280500", "x"}}) +
      Column("ST0003", {{"202602270500", "夜"}, {"202602280500", "x"}});
  using Cells = std::vector<std::pair<std::string, std::string>>;
  // The cells are taken by value, as the closing cell is added to them. Only the first station
  // varies; the other two have one programme each.
  auto day2 = [](Cells first_station) {
    first_station.emplace_back("202603010500", "x");
    return Column("ST0001", first_station) +
           Column("ST0002", {{"202602280500", "昼2"}, {"202603010500", "x"}}) +
           Column("ST0003", {{"202602280500", "夜2"}, {"202603010500", "x"}});
  };
  const std::string day2_two_columns =
      Column("ST0001", {{"202602280500", "朝2"}, {"202603010500", "x"}}) +
      Column("ST0002", {{"202602280500", "昼2"}, {"202603010500", "x"}});
  const std::string day2_empty_column =
      Column("ST0001", {{"202602280500", "朝2"}, {"202603010500", "x"}}) + Column("ST0002", {}) +
      Column("ST0003", {{"202602280500", "夜2"}, {"202603010500", "x"}});
  const std::string day2_whole = day2({{"202602280500", "朝2"}});
  struct Case {
    const char* what;
    // The range is optional, as it is for the batch itself: std::nullopt stands for a batch that
    // was given no days.
    std::optional<DayRange> days = kTodayAndTomorrow;
    std::string day1_page;
    std::string day2_page;      // empty: the chart download fails
    // One answer for each box in order. {false, true} refuses to end the batch and then confirms
    // the box with the top page's excerpt.
    std::vector<bool> answers;  // OK or Yes
    bool cancel_at_first_yield = false;
    Counts counts;
    bool complete;
    bool written;
  };
  // With the late programme the first day stores 4. The second page lists 深夜 again, which is left
  // out, and adds 3, so 7 are stored and 1 left out; that still counts as complete. A page that is
  // not UTF-8 counts as arrived, and so does the page downloaded before a cancel.
  const std::vector<Case> cases = {
      {"every station on both days",
       kTodayAndTomorrow,
       day1,
       day2_whole,
       {},
       false,
       {.days_asked = 2, .days_arrived = 2, .stored = 6, .programmes = 6},
       true,
       true},
      {"a programme stored the day before",
       kTodayAndTomorrow,
       day1_late,
       day2({{"202602280400", "深夜"}, {"202602280600", "朝2"}}),
       {},
       false,
       {.days_asked = 2, .days_arrived = 2, .stored = 6, .programmes = 7, .left_out = 1},
       true,
       true},
      {"a station missing from the second page",
       kTodayAndTomorrow,
       day1,
       day2_two_columns,
       {},
       false,
       {.days_asked = 2, .days_arrived = 2, .stored = 5, .without_column = 1, .programmes = 5},
       false,
       true},
      {"a column without programmes",
       kTodayAndTomorrow,
       day1,
       day2_empty_column,
       {},
       false,
       {.days_asked = 2, .days_arrived = 2, .stored = 5, .without_rows = 1, .programmes = 5},
       false,
       true},
      {"the second page failing, the user ending the batch",
       kTodayAndTomorrow,
       day1,
       "",
       {true},
       false,
       {.days_asked = 2, .days_arrived = 1, .stored = 3, .programmes = 3},
       false,
       true},
      {"the second page failing, the top page read in its place",
       kTodayAndTomorrow,
       day1,
       "",
       {false, true},
       false,
       {.days_asked = 2, .days_arrived = 1, .stored = 3, .without_column = 3, .programmes = 3},
       false,
       true},
      {"a page not in UTF-8",
       kToday,
       charset_.TextToSJis(Utf8ToText(ThreeStationDay("朝の天気", "昼の旅", "夜の歌"))),
       "",
       {},
       false,
       {.days_asked = 1, .days_arrived = 1, .days_not_utf8 = 1},
       false,
       false},
      {"a cancel before the first station",
       kTodayAndTomorrow,
       day1,
       day2_whole,
       {},
       true,
       {.days_asked = 2, .days_arrived = 1},
       false,
       false},
      {"no range named", std::nullopt, day1, day2_whole, {}, false, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "mAgicTV5.mdb");
    CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
    screen_.running = true;
    for (bool a : c.answers) screen_.QueueAnswer(a);
    screen_.SetYieldHook([&] {
      // The first yield follows the first download, which is why one day has arrived although
      // nothing was stored.
      if (c.cancel_at_first_yield) screen_.running = false;
    });
    downloader_.script = [&](const std::string& url, const fs::path& file) -> int32_t {
      if (IsTop(url)) {
        WriteFile(file, TopPage());
        return 0;
      }
      const std::string& page =
          url.find("head=20260227") != std::string::npos ? c.day1_page : c.day2_page;
      if (page.empty()) return 404;
      WriteFile(file, page);
      return 0;
    };
    state_.summary.guide_written = true;  // what a batch before left must not carry over
    Run(c.days);
    const BatchSummary& got = state_.summary;
    // The stations are counted even when the batch has no days to ask.
    EXPECT_EQ(got.stations, 3);
    EXPECT_EQ(CountsOf(got), c.counts);
    EXPECT_EQ(got.Complete(), c.complete);
    EXPECT_EQ(got.guide_written, c.written);
  }
}

TEST(BatchSummaryLineTest, NamesEveryCountInOneLine) {
  BatchSummary summary;
  summary.days_asked = 8;
  summary.days_arrived = 7;
  summary.days_not_utf8 = 1;
  summary.station_days_stored = 150;
  summary.station_days_without_column = 3;
  summary.station_days_without_rows = 2;
  summary.programmes_stored = 6400;
  summary.rows_left_out = 12;
  EXPECT_EQ(BatchSummaryLine(summary),
            u"一括取り込みの結果: 対象日 8 日 受信 7 日 UTF-8 でない 1 日 / 局日 登録 150 列なし 3 "
            u"番組なし 2 / 番組 登録 6400 件 除外 12 件");
  // What an ordinary run never meets is named only when it happened.
  summary.days_of_another_date = 2;
  summary.station_days_refused = 5;
  EXPECT_EQ(
      BatchSummaryLine(summary),
      u"一括取り込みの結果: 対象日 8 日 受信 7 日 UTF-8 でない 1 日 / 局日 登録 150 列なし 3 "
      u"番組なし 2 / 番組 登録 6400 件 除外 12 件 / 別の日のページ 2 日 / D/B が拒んだ局日 5");
}

TEST_F(BatchTest, APagePastTheSizeLimitIsLoggedAndFailsLikeAnyDownload) {
  AddStations(1);
  downloader_.script = [](const std::string& url, const fs::path& file) {
    // Only the chart page is too large; the top page would arrive, but the yes below ends the
    // batch before it is asked.
    if (!IsTop(url)) return kDownloadTooLarge;
    WriteFile(file, TopPage());
    return 0;
  };
  screen_.QueueAnswer(true);  // end the batch
  Run(kToday);
  // This line is added to the usual question about a failed download and does not replace it.
  EXPECT_EQ(LogCount(u"ページが上限の 64 MB を超えたので受信を打ち切りました"), 1);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Messages()[0].text.starts_with(u"MY番組表 受信に失敗しました"))
      << TextToUtf8(Messages()[0].text);
  EXPECT_EQ(state_.summary.days_arrived, 0);
  EXPECT_FALSE(state_.summary.Complete());
}

TEST_F(BatchTest, AStoppedDownloadYieldsAtOnceAndEndsTheBatch) {
  AddStations(1);
  // The stop comes once in the chart download, and once in the top page's download after the chart
  // has failed and the user chose to go on.
  for (const bool chart_fails_first : {false, true}) {
    SCOPED_TRACE(chart_fails_first);
    screen_.log.clear();
    downloader_.calls.clear();
    downloader_.script = [&](const std::string& url, const fs::path&) {
      return chart_fails_first && !IsTop(url) ? 194 : kDownloadStopped;
    };
    if (chart_fails_first) screen_.QueueAnswer(false);
    int yields = 0;
    screen_.SetYieldHook([&] { ++yields; });
    Run(kAllDays);
    // One yield although eight days were asked, so the stop is noticed before another day begins.
    EXPECT_EQ(yields, 1);
    EXPECT_EQ(downloader_.calls.size(), chart_fails_first ? 2u : 1u);
    // Only the chart's failure is asked about; the stop ends the batch without a message.
    EXPECT_EQ(Messages().size(), chart_fails_first ? 1u : 0u);
    EXPECT_EQ(LogCount(u"______"), 0);
    // The address is the last line: no reason is logged for a download that was stopped.
    EXPECT_EQ(Log().back(), Utf8ToText(downloader_.calls.back().url));
  }
}

// One station's day: a programme and the next day's first.
const std::string kOneStationDay =
    Column("ST0001", {{"202602270500", "朝"}, {"202602280500", "x"}});

// A day's chart download answered in turn by each of these; the top page is not found.
struct Answer {
  // 0 stands for a page that arrives, anything else for a failure. transient says whether asking
  // again may help; retry_after is the wait the site itself asked for.
  int32_t status;
  bool transient;
  std::optional<std::chrono::seconds> retry_after;
};

class RetryTest : public BatchTest {
 protected:
  RetryTest() {
    state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
    CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
  }
  void AnswerInTurn(std::vector<Answer> answers) {
    // The counter n lives in the script, so a new call of AnswerInTurn starts again from the first
    // answer.
    downloader_.script = [this, answers, n = size_t{0}](const std::string& url,
                                                        const fs::path& file) mutable {
      if (IsTop(url)) {
        // The failure kept from the last chart attempt is cleared, so that the top page's 404 does
        // not pass for a transient one.
        downloader_.failure = {};
        return 404;
      }
      // The last answer repeats once the list is used up: a single 503 in the list is answered at
      // every attempt.
      const Answer& a = answers[std::min(n++, answers.size() - 1)];
      // Only 503 brings a reason text, which lets the tests see a retry line both with and without
      // one.
      downloader_.failure = {a.transient, a.retry_after, a.status == 503 ? "HTTP 503" : ""};
      if (a.status == 0) WriteFile(file, kOneStationDay);
      return a.status;
    };
  }
  std::vector<std::u16string> RetryLines() const {
    std::vector<std::u16string> lines;
    for (const std::u16string& line : Log()) {
      if (line.find(u"もう一度受信します") != std::u16string::npos) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(RetryTest, TransientFailuresAreAskedAgainAfterABoundedBackOff) {
  using std::chrono::seconds;
  const Answer k503{503, true, std::nullopt};
  const Answer kRefused{7, true, std::nullopt};
  const Answer kPage{0, false, std::nullopt};
  // The waits grow from 2 to 8 to 30 seconds, so three retries wait 40 in all. A wait named by the
  // site takes the place of the first, but no more than 60 of the 600 seconds asked are waited.
  // With ten retries allowed, six waits already reach the limit of 120 seconds, which makes 7
  // attempts.
  const struct Case {
    const char* what;
    int retries;
    std::vector<Answer> answers;
    size_t chart_calls;
    int64_t waited_seconds;
    bool arrived;
  } cases[] = {
      {"503 twice, then the page", 3, {k503, k503, kPage}, 3, 2 + 8, true},
      {"refused, then the page", 3, {kRefused, kPage}, 2, 2, true},
      {"404 is not asked again", 3, {{404, false, std::nullopt}}, 1, 0, false},
      {"a malformed address is not asked again", 3, {{3, false, std::nullopt}}, 1, 0, false},
      {"transient every time: the retries run out", 3, {k503}, 4, 2 + 8 + 30, false},
      {"retry=0 asks once", 0, {k503, kPage}, 1, 0, false},
      {"Retry-After: 1 is honoured", 3, {{503, true, seconds(1)}, kPage}, 2, 1, true},
      {"a long Retry-After is cut to a minute", 3, {{429, true, seconds(600)}, kPage}, 2, 60, true},
      {"ten retries stop at two minutes of waiting", 10, {k503}, 7, 120, false},
  };
  AddStations(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The time slept adds up in the clock, so each case gets a new one.
    SetClock clock(DateTime{2026, 2, 27, 23, 50, 0});
    BatchServices services{screen_, guide_, downloader_, engine_, charset_, clock, nullptr, &rows_};
    // Assigned into the same object, so the services built above still refer to it; the log, the
    // messages and the queued answers start empty.
    screen_ = testing::RecordingScreen{};
    screen_.running = true;
    downloader_.calls.clear();
    state_.settings.retries = c.retries;
    AnswerInTurn(c.answers);
    RunBatchWithEntries(state_, services, kToday, entries_);

    const std::vector<std::string> urls = downloader_.Urls();
    EXPECT_EQ(std::count(urls.begin(), urls.end(), ChartUrl("20260227")),
              static_cast<std::ptrdiff_t>(c.chart_calls));
    EXPECT_EQ(clock.slept(), seconds(c.waited_seconds));
    // One line for each attempt after the first.
    EXPECT_EQ(RetryLines().size(), c.chart_calls - 1);
    EXPECT_EQ(state_.summary.download_retries, static_cast<int>(c.chart_calls - 1));
    EXPECT_EQ(state_.summary.days_arrived, c.arrived ? 1 : 0);
    // The failure path of a day begins only once its retries are spent.
    EXPECT_EQ(Messages().size(), c.arrived ? 0u : 1u);
  }
}

TEST_F(RetryTest, EachRetryIsLoggedWithItsReasonAndItsWait) {
  AddStations(1);
  AnswerInTurn({{503, true, std::nullopt}, {7, true, std::nullopt}, {0, false, std::nullopt}});
  Run(kToday);
  // The line gives the reason where there is one, the status in hexadecimal, the wait, and the
  // number of the retry out of those allowed, which is 3 without a setting.
  EXPECT_EQ(RetryLines(), (std::vector<std::u16string>{
                              u"2026/02/27 の受信に失敗しました (HTTP 503, Return 1F7): 2 "
                              u"秒後にもう一度受信します (1/3)",
                              u"2026/02/27 の受信に失敗しました (Return 7): 8 "
                              u"秒後にもう一度受信します (2/3)"}));
  // The address is logged once, after the last attempt, as without retries.
  EXPECT_EQ(LogCount(AsciiToText(ChartUrl("20260227"))), 1);
  EXPECT_EQ(BatchSummaryLine(state_.summary).ends_with(u" / 再試行 2 回"), true);
}

TEST_F(RetryTest, ACancelDuringTheWaitEndsTheBatchWithinASlice) {
  AddStations(1);
  AnswerInTurn({{503, true, std::nullopt}, {0, false, std::nullopt}});
  // The first yield comes while the batch is waiting for the retry, as the only download so far
  // has failed.
  screen_.SetYieldHook([this] { screen_.running = false; });
  Run(kAllDays);
  EXPECT_EQ(downloader_.calls.size(), 1u);
  // The wait was to be 2 seconds. It is slept in short slices with a yield between them, so a
  // cancel takes effect after at most 200 milliseconds.
  EXPECT_LE(clock_.slept(), std::chrono::milliseconds(200));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(state_.summary.days_arrived, 0);
}

TEST_F(RetryTest, APagePastTheSizeLimitIsNotAskedAgain) {
  AddStations(1);
  // Even a downloader that calls it transient: the same page would come as large again.
  AnswerInTurn({{kDownloadTooLarge, true, std::nullopt}, {0, false, std::nullopt}});
  Run(kToday);
  const std::vector<std::string> urls = downloader_.Urls();
  EXPECT_EQ(std::count(urls.begin(), urls.end(), ChartUrl("20260227")), 1);
  // The status decides here, over the downloader's word that the failure is transient.
  EXPECT_TRUE(RetryLines().empty());
  EXPECT_EQ(state_.summary.download_retries, 0);
  EXPECT_EQ(clock_.slept(), std::chrono::milliseconds(0));
  EXPECT_EQ(LogCount(u"ページが上限の 64 MB を超えたので受信を打ち切りました"), 1);
  EXPECT_EQ(state_.summary.days_arrived, 0);
}

TEST_F(RetryTest, ATransferEndedByACancelIsNotAskedAgain) {
  AddStations(1);
  AnswerInTurn({{kDownloadStopped, true, std::nullopt}, {0, false, std::nullopt}});
  Run(kAllDays);
  // A stopped download is not a failure to be repeated, even when it is marked transient, and the
  // other seven days are not asked either.
  EXPECT_EQ(downloader_.calls.size(), 1u);
  EXPECT_TRUE(RetryLines().empty());
  EXPECT_EQ(state_.summary.download_retries, 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(state_.summary.days_arrived, 0);
}

// A site that lets every transfer run to its 300 s limit, asked again as often as the settings
// allow: the retries end at the run's bound, which the log says when they start.
TEST_F(RetryTest, ATricklingSiteIsAskedAgainOnlyUntilTheRunsBound) {
  AddStations(1);
  state_.settings.retries = 10;
  const int64_t start = clock_.UnixSeconds();
  downloader_.script = [this](const std::string&, const fs::path&) {
    // Each attempt takes 300 seconds on the test's clock, without any real time passing.
    clock_.Set(AddSeconds(clock_.Now(), 300));
    downloader_.failure = {true, std::nullopt, "Timeout was reached"};
    // curl's code for a transfer that ran out of time.
    return 28;
  };
  Run(kToday);
  const int64_t took = clock_.UnixSeconds() - start;
  // The bound is checked between attempts and does not cut one short, so the run may go past it by
  // the length of one transfer.
  EXPECT_GE(took, kRunTimeLimitSeconds);
  EXPECT_LE(took, kRunTimeLimitSeconds + 300);
  // Five attempts take 1500 seconds, and their waits stay within 120, so a sixth starts before the
  // 1800 seconds are up. It ends after them, and a seventh is not made although ten retries are
  // allowed.
  EXPECT_EQ(downloader_.Urls().size(), 6u);
  const auto log = Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::u16string& line) {
                            return line.starts_with(u"再試行は取り込み全体で 30 分までです (残り ");
                          }),
            1);
  EXPECT_EQ(state_.summary.days_arrived, 0);
}

// The grabber's batches, one a day, share one bound: the day that would start past it is not
// asked, and the log says so.
TEST_F(RetryTest, BatchesOfOneRunShareItsBound) {
  AddStations(1);
  RunTimeBound bound;
  // A copy, so that the services of the fixture stay without a shared bound.
  BatchServices services = services_;
  services.run_bound = &bound;
  services_in_use_ = &services;
  downloader_.script = [this](const std::string& url, const fs::path& file) {
    clock_.Set(AddSeconds(clock_.Now(), 700));
    WriteFile(file, IsTop(url) ? TopPage() : std::string(kOneStationDay));
    downloader_.failure = {};
    return 0;
  };
  // Each call is a batch of its own; only the bound ties them together.
  for (int day = 0; day <= 3; ++day) Run(DayRange{day, day});
  // 700 s each: the fourth day would start past the bound.
  EXPECT_EQ(downloader_.calls.size(), 3u);
  // The first download takes the clock past midnight, so the later batches count from 02/28, and
  // day 3 is 03/03.
  EXPECT_EQ(LogCount(u"取り込み全体の時間の上限 (30 分) を過ぎたので、2026/03/03 から先の日は受信"
                     u"しません"),
            1);
  // The local services end with this test body.
  services_in_use_ = &services_;
}

TEST_F(RetryTest, APageOfAnotherDayIsRefusedWithoutARetry) {
  AddStations(1);
  // The page carries 2026/02/27's programmes; the day asked for is 2026/03/01.
  clock_.Set(DateTime{2026, 3, 1, 23, 50, 0});
  AnswerInTurn({{0, false, std::nullopt}});
  Run(kToday);
  EXPECT_EQ(downloader_.Urls(), std::vector<std::string>{ChartUrl("20260301")});
  // The download itself succeeded, so the retries do not apply; the page is turned down by the
  // date of its programmes.
  EXPECT_TRUE(RetryLines().empty());
  EXPECT_EQ(state_.summary.days_of_another_date, 1);
  EXPECT_EQ(state_.summary.download_retries, 0);
  EXPECT_EQ(state_.summary.station_days_stored, 0);
}

TEST(BatchSummaryLineTest, NamesTheRetriesOnlyWhenThereWereAny) {
  BatchSummary summary;
  summary.days_asked = 1;
  summary.days_arrived = 1;
  const std::u16string without = BatchSummaryLine(summary);
  // A count of zero leaves the words out altogether, and does not print a zero.
  EXPECT_EQ(without.find(u"再試行"), std::u16string::npos);
  summary.download_retries = 3;
  EXPECT_EQ(BatchSummaryLine(summary), without + u" / 再試行 3 回");
  // After the other counts that are said only when they happened.
  summary.days_of_another_date = 2;
  summary.station_days_of_another_date = 4;
  summary.station_days_refused = 1;
  // The retries come last even though they were set first: the order of the line is fixed and does
  // not depend on which counts are present.
  EXPECT_EQ(BatchSummaryLine(summary), without +
                                           u" / 別の日のページ 2 日 / 別の日の列 4 局日 / "
                                           u"D/B が拒んだ局日 1 / 再試行 3 回");
}

// The real downloader: what the site answers decides the retries.
TEST_F(BatchOverHttpTest, ASiteThatAnswers503TwiceIsImportedWhole) {
  state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
  CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
  AddStations(1);
  int chart_requests = 0;
  HttpServer server([&](const std::string& target) -> std::optional<HttpServer::Response> {
    if (target == "/") return std::nullopt;
    // Two refusals, then the page, within the three retries allowed without a setting.
    if (++chart_requests <= 2) return HttpServer::Response{503, "busy"};
    return HttpServer::Response{200, kOneStationDay};
  });
  state_.settings.site = server.base_url();
  Run(kToday);
  EXPECT_EQ(chart_requests, 3);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(state_.summary.days_arrived, 1);
  EXPECT_EQ(state_.summary.download_retries, 2);
  EXPECT_EQ(state_.summary.station_days_stored, 1);
  EXPECT_EQ(state_.summary.programmes_stored, 1);
  // The waits before the second and the third attempt, 2 + 8 seconds.
  EXPECT_EQ(clock_.slept(), std::chrono::seconds(10));
}

TEST_F(BatchOverHttpTest, ASiteThatRefusesConnectionsForFiveSecondsIsImportedWhole) {
  state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
  CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
  AddStations(1);
  // The port is chosen before anything listens on it, and the server later opens on the same one.
  const int port = testing::UnusedPort();
  state_.settings.site = "http://127.0.0.1:" + std::to_string(port);
  std::unique_ptr<HttpServer> server;
  // The site comes up once five seconds of the waits have passed.
  clock_.OnSleep([&] {
    // Does nothing once the server is up, as the hook runs again at later sleeps. After the first
    // wait only 2 seconds have passed; the fifth falls within the wait of 8.
    if (server || clock_.slept() < std::chrono::seconds(5)) return;
    server = std::make_unique<HttpServer>(
        [](const std::string&) {
          return std::optional<HttpServer::Response>(HttpServer::Response{200, kOneStationDay});
        },
        port);
  });
  Run(kToday);
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(state_.summary.days_arrived, 1);
  EXPECT_EQ(state_.summary.download_retries, 2);
  // The server comes up in the middle of the second wait, but that wait is still slept to its end
  // before the third attempt.
  EXPECT_EQ(clock_.slept(), std::chrono::seconds(2 + 8));
}

TEST_F(BatchOverHttpTest, ARetryAfterOfOneSecondIsWaitedOneSecond) {
  state_.settings.database_directory = Utf8ToText(dir_.path().string() + "/");
  CreateGuideDatabase(dir_ / "mAgicTV5.mdb");
  AddStations(1);
  int chart_requests = 0;
  HttpServer server([&](const std::string&) -> std::optional<HttpServer::Response> {
    if (++chart_requests == 1) {
      HttpServer::Response busy{429, "slow down"};
      // The header goes out with the first answer only; the second request gets the page.
      busy.headers = {{"Retry-After", "1"}};
      return busy;
    }
    return HttpServer::Response{200, kOneStationDay};
  });
  state_.settings.site = server.base_url();
  Run(kToday);
  EXPECT_EQ(chart_requests, 2);
  // The second named by the site replaces the 2 seconds of the usual first wait.
  EXPECT_EQ(clock_.slept(), std::chrono::seconds(1));
  EXPECT_EQ(state_.summary.days_arrived, 1);
}

}  // namespace
}  // namespace norvex
