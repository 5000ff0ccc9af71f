// The grab against the sample site on 127.0.0.1: the same programmes as norvex4 AUTO's xmltv=
// export, days that add up without a programme twice, and every failure ending in a clear line
// and a status, with what arrived written and nothing else touched.

#include "grabber/grab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/datetime.h"
#include "base/text.h"
#include "guidedb/guide_schema.h"
#include "guidedb/store_station.h"
#include "platform/linux/sqlite/guide_file.h"
#include "shell/form1.h"
#include "tests/grabber/grabber_site.h"
#include "tests/support/test_window.h"
#include "tests/support/xmltv_tools.h"
#include "tools/sample_site/chart_page.h"

namespace norvex::grabber {
namespace {

namespace fs = std::filesystem;
using norvex::testing::FakeEnvironment;
using norvex::testing::ReadFile;
using norvex::testing::RecordingShell;
using norvex::testing::TempDir;
using norvex::testing::TestWindow;
using norvex::testing::WorkingDirectory;
using norvex::testing::WriteFile;
using testing::GrabPlatform;
using testing::Programme;
using testing::Programmes;
using testing::SampleSite;

// XMLTV's form of a sample programme's time ("yyyy/mm/dd hh:mm").
std::string XmltvTime(std::u16string_view time) {
  std::string digits;
  for (const char16_t c : time) {
    if (c >= u'0' && c <= u'9') digits.push_back(static_cast<char>(c));
  }
  return digits + "00 +0900";
}

using Times = std::multiset<std::pair<std::string, std::string>>;

// The start and stop of every programme that the site lists for the days from first on, each
// day from its 05:00 (what is on the air then is the day before's), untitled ones left out.
// sharing counts the programmes whose event code an earlier one of their station has.
Times ListedTimes(const sample::ChartOptions& chart, const DateTime& first, int days,
                  int* sharing = nullptr) {
  Times listed;
  for (int day = 0; day < days; ++day) {
    const DateTime date = AddDays(first, day);
    for (int s = 0; s < static_cast<int>(sample::SampleStations().size()); ++s) {
      std::set<std::u16string> codes;
      for (const sample::SampleProgramme& p : sample::ProgrammesOf(date, s, chart)) {
        if (p.start < FormatDate(date) + u" 05:00" || p.title.empty()) continue;
        listed.emplace(XmltvTime(p.start), XmltvTime(p.end));
        if (sharing != nullptr && !codes.insert(*EventCode(p.start, s + 1)).second) ++*sharing;
      }
    }
  }
  return listed;
}

Times TimesOf(const std::vector<Programme>& programmes) {
  Times times;
  for (const Programme& p : programmes) times.emplace(std::get<1>(p), std::get<2>(p));
  return times;
}

// Each chart page's titles begin with its date, so that a programme tells which day's page
// it was stored from. Untitled ones stay so.
std::string DatedTitles(const std::string& date, std::string page) {
  for (const std::string_view open :
       {"<span class=\"schedule-title\">", "<span class=\"schedule-title \">"}) {
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
      if (page[at + open.size()] != '<') page.insert(at + open.size(), "[" + date + "] ");
    }
  }
  return page;
}

// The broadcast day ("yyyymmdd") of an XMLTV start: before 05:00 it is the date before's.
std::string BroadcastDate(const std::string& start) {
  const DateTime t{std::stoi(start.substr(0, 4)), std::stoi(start.substr(4, 2)),
                   std::stoi(start.substr(6, 2)), std::stoi(start.substr(8, 2))};
  return FormatCompactDate(t.hour < 5 ? AddDays(t, -1) : t);
}

// A column's cells a minute or two apart: neighbours that start within one two-minute slot
// share the recorder's event code.
constexpr int kDenseCells = 320;

class GrabTest : public ::testing::Test {
 protected:
  GrabTest() : cwd_(dir_.path()) {}

  void WriteConfig(const std::u16string& extra = {}) {
    WriteFile(config_, p_.charset.TextToSJis(testing::SampleConfigText(site_.address(), extra)));
  }

  // Runs a grab of the arguments (after --config-file); returns its status.
  int Run(std::vector<std::string> args) {
    p_.output.clear();
    p_.log.clear();
    Options options;
    options.config_file = config_.string();
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--days") options.days = std::stoi(args[++i]);
      if (args[i] == "--offset") options.offset = std::stoi(args[++i]);
      if (args[i] == "--output") options.output = args[++i];
      if (args[i] == "--quiet") options.quiet = true;
    }
    // The grab works from its guide's folder; the test goes on from its own.
    WorkingDirectory back(dir_.path());
    return Grab(options, p_.Context());
  }

  TempDir dir_;
  WorkingDirectory cwd_;
  SampleSite site_;
  GrabPlatform p_;
  fs::path config_ = dir_ / "grab.conf";
};

TEST_F(GrabTest, GivesTheProgrammesOfAnAutoRunsExportFromFiveOClockToday) {
  WriteConfig();
  ASSERT_EQ(Run({}), 0) << p_.log;
  const std::vector<Programme> grabbed = Programmes(p_.output);
  ASSERT_GT(grabbed.size(), 8u * 8u * 15u);

  // norvex4 AUTO over the same pages, with the same settings and an xmltv= line.
  const fs::path auto_dir = dir_ / "auto";
  fs::create_directories(auto_dir);
  CreateDatabaseFile(auto_dir / "mAgicTV5.mdb", guidedb::kGuideSchemaSql);
  WriteFile(auto_dir / "norvex.ini", p_.charset.TextToSJis(testing::SampleConfigText(
                                         site_.address(), u"mdb=" + Utf8ToText(auto_dir.string()) +
                                                              u"/\r\nxmltv=auto.xml")));
  {
    WorkingDirectory in_auto(auto_dir);
    TestWindow window;
    RecordingShell shell;
    FakeEnvironment environment;
    Form1 form(
        Platform{window, p_.downloader, p_.database, p_.charset, shell, p_.clock, environment});
    form.Load();
    window.Click(Control::Command1);
    ASSERT_EQ(form.exit_status(), 0);
  }
  const std::vector<Programme> exported = Programmes(ReadFile(auto_dir / "auto.xml"));
  // The export holds every stored programme, also those on the air at 05:00 today, which
  // belong to yesterday's broadcast day.
  std::vector<Programme> from_today;
  for (const Programme& p : exported) {
    if (std::get<1>(p) >= "20261222050000") from_today.push_back(p);
  }
  ASSERT_LT(from_today.size(), exported.size());
  // The recorder's database holds the titles narrowed to code page 932; the grab keeps them
  // whole.
  std::vector<Programme> narrowed = grabbed;
  for (Programme& p : narrowed) {
    std::get<3>(p) = TextToUtf8(p_.charset.Utf8ToNarrowText(std::get<3>(p)));
  }
  EXPECT_EQ(narrowed, from_today);
  const auto titled = [](const std::vector<Programme>& programmes, const std::string& title) {
    return std::any_of(programmes.begin(), programmes.end(),
                       [&](const Programme& p) { return std::get<3>(p) == title; });
  };
  EXPECT_TRUE(titled(grabbed, "€uro Football Live"));
  EXPECT_TRUE(titled(exported, "?uro Football Live"));
  EXPECT_FALSE(titled(grabbed, "?uro Football Live"));
  EXPECT_EQ(norvex::testing::ValidateXmltv(dir_ / "auto" / "auto.xml").status, 0);
}

TEST_F(GrabTest, AdjacentDaysAddUpWithoutAProgrammeTwice) {
  WriteConfig();
  ASSERT_EQ(Run({"--offset", "1", "--days", "2"}), 0) << p_.log;
  const std::vector<Programme> both = Programmes(p_.output);
  ASSERT_EQ(Run({"--offset", "1", "--days", "1"}), 0) << p_.log;
  std::vector<Programme> apart = Programmes(p_.output);
  ASSERT_EQ(Run({"--offset", "2", "--days", "1"}), 0) << p_.log;
  const std::vector<Programme> second = Programmes(p_.output);
  apart.insert(apart.end(), second.begin(), second.end());

  std::multiset<Programme> want(apart.begin(), apart.end());
  std::multiset<Programme> got(both.begin(), both.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::set<Programme>(both.begin(), both.end()).size(), both.size());
  // The sample's programmes on the air at 05:00 and at midnight are among them, once each: the
  // first station's runs from the evening before over midnight to after 05:00, the second's
  // from 04:30.
  int over_five = 0;
  int over_midnight = 0;
  for (const Programme& p : both) {
    const std::string& start = std::get<1>(p);
    const std::string& stop = std::get<2>(p);
    if (start.substr(0, 8) != stop.substr(0, 8)) ++over_midnight;
    if (start.substr(8, 4) < "0500" && stop.substr(8, 4) > "0500" &&
        start.substr(0, 8) == stop.substr(0, 8)) {
      ++over_five;
    }
  }
  EXPECT_GT(over_five, 0);
  EXPECT_GT(over_midnight, 0);
  // Day 1 begins at 05:00 of the 23rd: what was on the air then belongs to day 0.
  for (const Programme& p : both) {
    EXPECT_GE(std::get<1>(p), "20261223050000");
    EXPECT_LT(std::get<1>(p), "20261225050000");
  }
}

TEST_F(GrabTest, AFailedDayEndsInStatusThreeAfterTheOtherDaysAreWritten) {
  WriteConfig();
  site_.failing.insert("20261224");
  const fs::path out = dir_ / "out.xml";
  ASSERT_EQ(Run({"--offset", "1", "--days", "3", "--output", out.string()}), 3);
  std::set<std::string> dates;
  for (const Programme& p : Programmes(ReadFile(out))) {
    // A date by its broadcast day: before 05:00 it is the day before's.
    const std::string& start = std::get<1>(p);
    dates.insert(start.substr(8, 4) < "0500" ? "after " + start.substr(0, 8) : start.substr(0, 8));
  }
  EXPECT_EQ(dates,
            (std::set<std::string>{"20261223", "after 20261224", "20261225", "after 20261226"}));
  EXPECT_NE(p_.log.find("MY番組表 受信に失敗しました"), std::string::npos) << p_.log;
  EXPECT_NE(p_.log.find("受信 0 日"), std::string::npos);
  EXPECT_TRUE(p_.output.empty());
}

// A site that answers the days asked with the next day's page: the grab keeps the days it had,
// hands them over unchanged and ends in status 3.
TEST_F(GrabTest, TheNextDaysPageNeverReplacesADay) {
  WriteConfig();
  const fs::path out = dir_ / "out.xml";
  ASSERT_EQ(Run({"--offset", "1", "--days", "2", "--output", out.string()}), 0);
  const std::vector<Programme> before = Programmes(ReadFile(out));
  ASSERT_GT(before.size(), 300u);
  site_.next_day = {"20261223", "20261224"};
  EXPECT_EQ(Run({"--offset", "1", "--days", "2", "--output", out.string()}), 3);
  EXPECT_EQ(Programmes(ReadFile(out)), before);
  EXPECT_NE(p_.log.find("2026/12/23 のページは 2026/12/24 の番組表なので取り込みません (8/8 "),
            std::string::npos)
      << p_.log;
}

TEST_F(GrabTest, QuietLogsNothingWhenAllArrivedAndEverythingWhenNot) {
  WriteConfig();
  ASSERT_EQ(Run({"--days", "1", "--quiet"}), 0);
  EXPECT_EQ(p_.log, "");
  EXPECT_FALSE(Programmes(p_.output).empty());
  site_.failing.insert("20261222");
  ASSERT_EQ(Run({"--days", "1", "--quiet"}), 3);
  EXPECT_NE(p_.log.find("一括取り込みの結果: 対象日 1 日 受信 0 日"), std::string::npos) << p_.log;
}

TEST_F(GrabTest, DaysPastTheSitesLastAreLeftOutWithOneLine) {
  WriteConfig();
  ASSERT_EQ(Run({"--offset", "6", "--days", "4"}), 0) << p_.log;
  EXPECT_EQ(site_.chart_requests(), 2);
  EXPECT_NE(p_.log.find("その先の 2 日は取りません"), std::string::npos) << p_.log;
}

// Each day of --offset and --days is one batch of that day alone: its chart page is asked for
// once and counted as the one day asked.
TEST_F(GrabTest, EachDayAskedIsImportedOnceAndNoOther) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> dates;
  };
  const Case cases[] = {
      {{"--days", "1"}, {"20261222"}},
      {{"--offset", "2", "--days", "3"}, {"20261224", "20261225", "20261226"}},
      {{"--offset", "7"}, {"20261229"}},
      {{"--offset", "5", "--days", "9"}, {"20261227", "20261228", "20261229"}},
  };
  WriteConfig();
  std::vector<std::string> asked;
  site_.rewrite = [&](const std::string& date, std::string page) {
    asked.push_back(date);
    return page;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    asked.clear();
    ASSERT_EQ(Run(c.args), 0) << p_.log;
    EXPECT_EQ(asked, c.dates);
    size_t summaries = 0;
    for (size_t at = p_.log.find("一括取り込みの結果: 対象日 1 日 受信 1 日 ");
         at != std::string::npos;
         at = p_.log.find("一括取り込みの結果: 対象日 1 日 受信 1 日 ", at + 1)) {
      ++summaries;
    }
    EXPECT_EQ(summaries, c.dates.size()) << p_.log;
    EXPECT_EQ(p_.log.find("日付範囲が不明です"), std::string::npos) << p_.log;
  }
}

// Nothing to hand over: the asked days are past the site's, none of them arrived, or they hold
// no programme of the stations taken. An output file keeps the earlier grab's guide, standard
// output gets a document without programmes, and the status says the grab got nothing, so that
// a --quiet run from cron shows the line.
TEST_F(GrabTest, WithNoAskedDayToWriteTheOutputFileStaysAsItWas) {
  WriteConfig();
  const fs::path out = dir_ / "guide.xml";
  ASSERT_EQ(Run({"--days", "2", "--output", out.string()}), 0) << p_.log;
  const std::string earlier = ReadFile(out);
  ASSERT_FALSE(Programmes(earlier).empty());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::set<std::string> failing;
    const char* said;
  };
  const Case cases[] = {
      {"past the site",
       {"--offset", "8", "--quiet"},
       {},
       "サイトにあるのは今日から 7 日後までなので、求められた日 (--offset 8) はどれもありません"},
      {"past the site with --days",
       {"--offset", "9", "--days", "1"},
       {},
       "求められた日 (--offset 9 --days 1) はどれもありません"},
      {"site down on days never stored",
       {"--offset", "3", "--days", "2"},
       {"20261225", "20261226"},
       "求められた日はどれも受信できませんでした"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site_.failing = c.failing;
    const int requests = site_.chart_requests();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", out.string()});
    EXPECT_EQ(Run(args), 3);
    EXPECT_TRUE(ReadFile(out) == earlier) << "the earlier guide was replaced";
    EXPECT_NE(p_.log.find(std::string(c.said) + ": XMLTV ファイル " + out.string() +
                          " は前のままにします"),
              std::string::npos)
        << p_.log;
    EXPECT_EQ(Run(c.args), 3);
    EXPECT_NE(p_.output.find("<tv "), std::string::npos);
    EXPECT_TRUE(Programmes(p_.output).empty());
    EXPECT_NE(p_.log.find(c.said), std::string::npos) << p_.log;
    if (c.failing.empty()) {
      EXPECT_EQ(site_.chart_requests(), requests);
    }
  }
  // The day arrives, but without a column for the one station taken, which comes after the
  // page's eight.
  site_.failing.clear();
  std::string past_the_columns = "site=" + site_.address() + "\r\n";
  for (int i = 0; i < 8; ++i) past_the_columns += "2001Left out,----\r\n";
  WriteFile(config_, past_the_columns + "2009Nowhere TV,0999\r\n");
  EXPECT_EQ(Run({"--days", "1", "--output", out.string()}), 3);
  EXPECT_TRUE(ReadFile(out) == earlier) << "the earlier guide was replaced";
  EXPECT_NE(p_.log.find("受信した日に取り込む局の番組がありません: XMLTV ファイル " + out.string() +
                        " は前のままにします"),
            std::string::npos)
      << p_.log;
  // A named pipe is a stream, as standard output: its reader gets the document.
  const fs::path pipe = dir_ / "guide.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] { piped = ReadFile(pipe); });
  const int status = Run({"--offset", "8", "--output", pipe.string()});
  reader.join();
  EXPECT_EQ(status, 3);
  EXPECT_NE(piped.find("<tv "), std::string::npos);
  EXPECT_TRUE(Programmes(piped).empty());
}

TEST_F(GrabTest, ASettingsFileMissingOrWithoutStationsStopsBeforeAnything) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nullopt: none
    const char* said;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "--configure"},
      {"no station", "site=" + site_.address() + "\r\n", "取り込む局がありません"},
      {"only stations left out", "site=" + site_.address() + "\r\n2001A,----\r\n",
       "取り込む局がありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(config_, ec);
    if (c.file) WriteFile(config_, *c.file);
    EXPECT_EQ(Run({}), 1);
    EXPECT_NE(p_.log.find(c.said), std::string::npos) << p_.log;
    EXPECT_NE(p_.log.find(config_.string()), std::string::npos) << p_.log;
    EXPECT_TRUE(p_.output.empty());
    EXPECT_FALSE(fs::exists(GuideFolder(config_)));
    EXPECT_EQ(site_.chart_requests(), 0);
  }
  // A settings file that cannot be read.
  std::error_code ec;
  fs::remove(config_, ec);
  fs::create_directories(config_);
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(p_.log.find("読めません"), std::string::npos) << p_.log;
  EXPECT_EQ(site_.chart_requests(), 0);
}

TEST_F(GrabTest, AnOutputThatCannotBeWrittenKeepsTheOldFileWhole) {
  WriteConfig();
  const fs::path out = dir_ / "guide.xml";
  const std::string old_guide = "<?xml version=\"1.0\"?>\n<tv>old guide</tv>\n";
  WriteFile(out, old_guide);
  // The temporary name beside it is taken by a folder, so the new file cannot be made.
  fs::create_directories(dir_ / "guide.xml.tmp");
  EXPECT_EQ(Run({"--days", "1", "--output", out.string()}), 3);
  EXPECT_EQ(ReadFile(out), old_guide);
  EXPECT_NE(p_.log.find("を書けません"), std::string::npos) << p_.log;
  fs::remove(dir_ / "guide.xml.tmp");
  EXPECT_EQ(Run({"--days", "1", "--output", (dir_ / "no such folder" / "g.xml").string()}), 3);
  EXPECT_FALSE(fs::exists(dir_ / "no such folder"));
}

// An --output that names the grab's own files, or a file that is no XMLTV document, is refused
// with one line before anything is downloaded, and stays as it was.
TEST_F(GrabTest, AnOutputThatIsNoGuideFileIsRefusedBeforeAnyDownload) {
  WriteConfig();
  ASSERT_EQ(Run({"--days", "1"}), 0) << p_.log;  // the guide database is made
  const int requests = site_.chart_requests();
  WriteFile(dir_ / "notes.txt", "my notes");
  fs::create_symlink(GuideFolder(config_) / "mAgicTV5.mdb", dir_ / "linked.xml");
  struct Case {
    fs::path file;
    const char* reason;
  };
  const Case cases[] = {
      {GuideFolder(config_) / "mAgicTV5.mdb", "番組表データベースなので上書きしません"},
      {dir_ / "linked.xml", "番組表データベースなので上書きしません"},
      {config_, "設定ファイルなので上書きしません"},
      {dir_ / "notes.txt", "XMLTV の文書ではないので上書きしません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const std::string before = ReadFile(c.file);
    EXPECT_EQ(Run({"--days", "1", "--output", c.file.string()}), 3);
    EXPECT_NE(p_.log.find("XMLTV ファイル " + c.file.string() + " を書けません: " + c.reason),
              std::string::npos)
        << p_.log;
    EXPECT_EQ(ReadFile(c.file), before);
  }
  EXPECT_EQ(site_.chart_requests(), requests);
}

// What callers hand a grabber: an empty file they made for it, another grabber's document, a
// pipe. Each gets the document.
TEST_F(GrabTest, AnEmptyFileAnotherGrabbersDocumentAndAPipeTakeTheOutput) {
  WriteConfig();
  const fs::path made = dir_ / "tmp.Xa1b2c";
  WriteFile(made, "");
  ASSERT_EQ(Run({"--days", "1", "--output", made.string()}), 0) << p_.log;
  const std::string document = ReadFile(made);
  EXPECT_FALSE(Programmes(document).empty());

  const fs::path other = dir_ / "other.xml";
  WriteFile(other,
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM "
            "\"xmltv.dtd\">\n<tv generator-info-name=\"tv_grab_xx\"></tv>\n");
  ASSERT_EQ(Run({"--days", "1", "--output", other.string()}), 0) << p_.log;
  EXPECT_EQ(ReadFile(other), document);

  const fs::path pipe = dir_ / "guide.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] { piped = ReadFile(pipe); });
  const int status = Run({"--days", "1", "--output", pipe.string()});
  reader.join();
  EXPECT_EQ(status, 0) << p_.log;
  EXPECT_EQ(piped, document);
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

TEST_F(GrabTest, TheGuideIsItsOwnBesideTheSettingsFile) {
  // An mdb= line names the recorder's database, which the grabber leaves alone.
  const fs::path recorder = dir_ / "recorder";
  fs::create_directories(recorder);
  WriteFile(recorder / "mAgicTV5.mdb", "the recorder's own file");
  WriteConfig(u"mdb=" + Utf8ToText(recorder.string()) + u"/");
  ASSERT_EQ(Run({"--days", "1"}), 0) << p_.log;
  EXPECT_EQ(ReadFile(recorder / "mAgicTV5.mdb"), "the recorder's own file");
  EXPECT_EQ(GuideFolder(config_), dir_ / "grab.guide");
  EXPECT_TRUE(fs::exists(dir_ / "grab.guide" / "mAgicTV5.mdb"));
  EXPECT_FALSE(fs::exists(dir_ / "stp1.tmp"));
  // Another grab of the same settings holds the guide: this one touches nothing.
  p_.lock = FolderLock::kTaken;
  EXPECT_EQ(Run({"--days", "1"}), 4);
  EXPECT_TRUE(p_.output.empty());
  // No lock at all can be had there: nothing would keep a second grab out, so none runs.
  p_.lock = FolderLock::kUnavailable;
  p_.lock_failure = "norvex4.lock: Permission denied, .: Permission denied";
  p_.log.clear();
  EXPECT_EQ(Run({"--days", "1"}), 4);
  EXPECT_TRUE(p_.output.empty());
  EXPECT_NE(p_.log.find("をロックできないため終了します (norvex4.lock): norvex4.lock: Permission "
                        "denied, .: Permission denied"),
            std::string::npos)
      << p_.log;
}

TEST_F(GrabTest, TheChannelListHasTheIdsOfTheGrab) {
  WriteConfig();
  Options options;
  options.config_file = config_.string();
  options.mode = Mode::kListChannels;
  ASSERT_EQ(ListChannels(options, p_.Context()), 0) << p_.log;
  const std::string channels = p_.output;
  ASSERT_EQ(Run({"--days", "1"}), 0) << p_.log;
  std::set<std::string> listed;
  for (size_t at = channels.find("<channel id=\""); at != std::string::npos;
       at = channels.find("<channel id=\"", at + 1)) {
    listed.insert(channels.substr(at + 13, channels.find('"', at + 13) - at - 13));
  }
  std::set<std::string> grabbed;
  for (const Programme& p : Programmes(p_.output)) grabbed.insert(std::get<0>(p));
  EXPECT_EQ(listed.size(), sample::SampleStations().size());
  EXPECT_EQ(listed, grabbed);
  // A site that does not answer ends the list with status 1 and the reason.
  WriteFile(config_,
            "site=http://127.0.0.1:" + std::to_string(norvex::testing::UnusedPort()) + "\r\n");
  p_.log.clear();
  EXPECT_EQ(ListChannels(options, p_.Context()), 1);
  EXPECT_NE(p_.log.find("今日のページを受信できません"), std::string::npos) << p_.log;
}

TEST_F(GrabTest, AGuideDatabaseThatCannotBeMadeStopsBeforeAnyDownload) {
  WriteConfig();
  GrabContext ctx = p_.Context();
  ctx.create_database = [](const fs::path& file, const std::string&) {
    throw DatabaseError("disk full: " + file.string());
  };
  Options options;
  options.config_file = config_.string();
  {
    WorkingDirectory back(dir_.path());
    EXPECT_EQ(Grab(options, ctx), 1);
  }
  EXPECT_NE(p_.log.find("を作れません: disk full"), std::string::npos) << p_.log;
  EXPECT_TRUE(p_.output.empty());
  EXPECT_EQ(site_.chart_requests(), 0);
  // The next grab makes it.
  EXPECT_EQ(Run({"--days", "1"}), 0) << p_.log;
}

// The guide's folder is the grab's own: a zero-byte database there holds nothing and is made
// anew; anything else that is no guide database stops the grab before the first download, is
// left as it was, and the line says how to mend it.
TEST_F(GrabTest, AGuideDatabaseWithoutTheTablesStopsBeforeAnyDownload) {
  WriteConfig();
  const fs::path database = GuideFolder(config_) / "mAgicTV5.mdb";
  fs::create_directories(GuideFolder(config_));
  WriteFile(database, "");
  ASSERT_EQ(Run({"--days", "1"}), 0) << p_.log;
  EXPECT_NE(p_.log.find("番組表データベース " + database.string() +
                        " は空 (0 バイト) だったので作り直しました"),
            std::string::npos)
      << p_.log;
  EXPECT_FALSE(Programmes(p_.output).empty());

  // A guide database with the tables named dropped.
  const auto without = [&](std::vector<std::string> tables) {
    return [&database, tables] {
      CreateDatabaseFile(database, guidedb::kGuideSchemaSql);
      SqliteEngine engine;
      auto db = engine.Open(database, "");
      for (const std::string& table : tables) db->Execute("DROP TABLE " + table);
    };
  };
  const fs::path empty_elsewhere = dir_ / "empty.db";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"no database", [&] { WriteFile(database, "my notes\n"); }},
      {"no event table", without({"event"})},
      {"no table at all", without({"station", "event", "autores"})},
      {"a link to an empty file",
       [&] {
         WriteFile(empty_elsewhere, "");
         fs::create_symlink(empty_elsewhere, database);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(database);
    c.make();
    const std::string before = ReadFile(database);
    const int requests = site_.chart_requests();
    EXPECT_EQ(Run({"--days", "1"}), 1);
    EXPECT_NE(p_.log.find("番組表データベースを使えません: "), std::string::npos) << p_.log;
    EXPECT_NE(p_.log.find(" (" + database.string() + " を消せば、次の取り込みで作り直します)"),
              std::string::npos)
        << p_.log;
    EXPECT_EQ(site_.chart_requests(), requests);
    EXPECT_TRUE(p_.output.empty());
    EXPECT_EQ(ReadFile(database), before);
  }
  EXPECT_TRUE(fs::is_symlink(database));
  EXPECT_EQ(fs::file_size(empty_elsewhere), 0u);
  // The mend the line gives.
  fs::remove(database);
  EXPECT_EQ(Run({"--days", "1"}), 0) << p_.log;
}

TEST_F(GrabTest, EveryProgrammeOfTheDaysIsGrabbedThoseOfOneTwoMinuteSlotToo) {
  site_.chart.cells = kDenseCells;
  WriteConfig();
  ASSERT_EQ(Run({"--offset", "1", "--days", "2"}), 0) << p_.log;
  int sharing = 0;
  const Times listed = ListedTimes(site_.chart, DateTime{2026, 12, 23}, 2, &sharing);
  ASSERT_GT(sharing, 100);
  const Times grabbed = TimesOf(Programmes(p_.output));
  EXPECT_EQ(grabbed.size(), listed.size());
  EXPECT_TRUE(grabbed == listed);
  // None is counted as left out either.
  for (size_t at = p_.log.find(" 除外 "); at != std::string::npos;
       at = p_.log.find(" 除外 ", at + 1)) {
    EXPECT_EQ(p_.log.substr(at, 13), " 除外 0 件") << p_.log;
  }
}

// Days grabbed in other orders and ranges before: each programme is kept from the page of the
// day it starts in, never from the next day's page that shows it on the air at 05:00.
TEST_F(GrabTest, AWeekGrabbedAfterOtherGrabsIsTheWeekOfAFreshGrab) {
  site_.chart.cells = kDenseCells;
  site_.rewrite = DatedTitles;
  config_ = dir_ / "fresh.conf";
  WriteConfig();
  ASSERT_EQ(Run({"--days", "4"}), 0) << p_.log;
  const std::vector<Programme> fresh = Programmes(p_.output);
  ASSERT_TRUE(TimesOf(fresh) == ListedTimes(site_.chart, DateTime{2026, 12, 22}, 4));
  for (const Programme& p : fresh) {
    EXPECT_TRUE(std::get<3>(p).starts_with("[" + BroadcastDate(std::get<1>(p)) + "] "))
        << std::get<1>(p) << " " << std::get<3>(p);
  }

  config_ = dir_ / "again.conf";
  WriteConfig();
  const std::vector<std::vector<std::string>> earlier = {
      {"--offset", "2", "--days", "2"}, {"--offset", "1", "--days", "1"}, {"--offset", "3"}};
  for (const std::vector<std::string>& args : earlier) ASSERT_EQ(Run(args), 0) << p_.log;
  ASSERT_EQ(Run({"--days", "4"}), 0) << p_.log;
  EXPECT_TRUE(Programmes(p_.output) == fresh);
}

// A guide database of an earlier version keys its programmes by event code, which programmes
// of one two-minute slot share: it is made anew, with one line.
TEST_F(GrabTest, AGuideKeyedByEventCodeIsMadeAnew) {
  site_.chart.cells = kDenseCells;
  WriteConfig();
  const fs::path database = GuideFolder(config_) / "mAgicTV5.mdb";
  fs::create_directories(GuideFolder(config_));
  CreateDatabaseFile(database, guidedb::kGuideSchemaSql);
  ASSERT_EQ(Run({"--offset", "1", "--days", "1"}), 0) << p_.log;
  const std::string line = "番組表データベース " + database.string() + " は前の版の作りなので";
  EXPECT_NE(p_.log.find(line), std::string::npos) << p_.log;
  EXPECT_TRUE(TimesOf(Programmes(p_.output)) ==
              ListedTimes(site_.chart, DateTime{2026, 12, 23}, 1));
  ASSERT_EQ(Run({"--offset", "1", "--days", "1"}), 0) << p_.log;
  EXPECT_EQ(p_.log.find(line), std::string::npos) << p_.log;
}

// Titles beyond code page 932 (outside the BMP too), character references, look-alikes that
// the narrowing would swap; and a UTF-8 settings file, whose rules meet them as they are.
TEST_F(GrabTest, EveryCharacterOfThePageReachesTheXmltvAsItIs) {
  site_.rewrite = [](const std::string&, std::string page) {
    const std::string from = "天気予報";
    const std::string to = "𠮷野家の天気予報 ☀️";
    for (size_t at = page.find(from); at != std::string::npos;
         at = page.find(from, at + to.size())) {
      page.replace(at, from.size(), to);
    }
    return page;
  };
  WriteFile(config_, TextToUtf8(testing::SampleConfigText(site_.address(), u"chg Football,⚽")));
  const fs::path out = dir_ / "guide.xml";
  ASSERT_EQ(Run({"--days", "1", "--output", out.string()}), 0) << p_.log;
  const std::string document = ReadFile(out);
  const std::vector<Programme> grabbed = Programmes(document);
  EXPECT_TRUE(TimesOf(grabbed) == ListedTimes(site_.chart, DateTime{2026, 12, 22}, 1));
  std::set<std::string> titles;
  for (const Programme& p : grabbed) titles.insert(std::get<3>(p));
  for (const char* title :
       {"€uro ⚽ Live", "Tom’s Kitchen 🍳", "Café Live ♪", "𠮷野家の天気予報 ☀️",
        "世界の車窓から〜スイス編〜", "ドキュメント７２時間 — 東京駅"}) {
    EXPECT_TRUE(titles.contains(title)) << title;
  }
  for (const std::string& title : titles) EXPECT_EQ(title.find('?'), std::string::npos) << title;
  EXPECT_NE(document.find("Chef Tom’s quick recipes 🍳🥗"), std::string::npos);
  EXPECT_NE(document.find("Price: 10€ —"), std::string::npos);
  EXPECT_EQ(norvex::testing::ValidateXmltv(out).status, 0);
}

TEST_F(GrabTest, AFailedDayIsServedFromWhatTheGrabStoredForItBefore) {
  WriteConfig();
  const fs::path out = dir_ / "out.xml";
  ASSERT_EQ(Run({"--offset", "1", "--days", "3", "--output", out.string()}), 0) << p_.log;
  const std::vector<Programme> before = Programmes(ReadFile(out));
  std::vector<Programme> of_the_24th;
  for (const Programme& p : before) {
    if (BroadcastDate(std::get<1>(p)) == "20261224") of_the_24th.push_back(p);
  }
  ASSERT_GT(of_the_24th.size(), 100u);
  const std::string line =
      "2026/12/24 の番組表は受信できなかったので、前に取り込んだ 8 局の番組を書き出します";

  site_.failing = {"20261224"};
  EXPECT_EQ(Run({"--offset", "1", "--days", "3", "--output", out.string()}), 3);
  EXPECT_TRUE(Programmes(ReadFile(out)) == before);
  EXPECT_NE(p_.log.find(line), std::string::npos) << p_.log;
  EXPECT_EQ(Run({"--offset", "2", "--days", "1"}), 3);
  EXPECT_TRUE(Programmes(p_.output) == of_the_24th);
  EXPECT_NE(p_.log.find(line), std::string::npos) << p_.log;
}

// What an output file holds of the asked days stays: a guide without one of them does not
// replace it, whatever it holds besides; days it does not hold do not count.
TEST_F(GrabTest, AnOutputFileIsNeverReplacedByAGuideWithFewerOfTheAskedDays) {
  WriteConfig();
  const fs::path out = dir_ / "out.xml";
  ASSERT_EQ(Run({"--offset", "1", "--days", "2", "--output", out.string()}), 0) << p_.log;
  const std::string before = ReadFile(out);
  // Another settings file's guide, which never had the 24th.
  config_ = dir_ / "other.conf";
  WriteConfig();
  site_.failing = {"20261224"};
  EXPECT_EQ(Run({"--offset", "1", "--days", "3", "--output", out.string()}), 3);
  EXPECT_TRUE(ReadFile(out) == before) << "the earlier guide was replaced";
  EXPECT_NE(
      p_.log.find("XMLTV ファイル " + out.string() +
                  " は前のままにします: 前のファイルにある 2026/12/24 の番組が今回はありません"),
      std::string::npos)
      << p_.log;
  EXPECT_EQ(Run({"--offset", "2", "--days", "1", "--output", out.string()}), 3);
  EXPECT_TRUE(ReadFile(out) == before) << "the earlier guide was replaced";
  // Of the 25th and the 26th the file held nothing.
  EXPECT_EQ(Run({"--offset", "3", "--days", "2", "--output", out.string()}), 0) << p_.log;
  std::set<std::string> days;
  for (const Programme& p : Programmes(ReadFile(out))) days.insert(BroadcastDate(std::get<1>(p)));
  EXPECT_EQ(days, (std::set<std::string>{"20261225", "20261226"}));
}

TEST_F(GrabTest, AnEndRequestStopsTheGrabWithoutOutput) {
  WriteConfig();
  p_.end_requested = true;
  EXPECT_EQ(Run({"--days", "2"}), 1);
  EXPECT_TRUE(p_.output.empty());
  EXPECT_NE(p_.log.find("終了の要求"), std::string::npos) << p_.log;
}

}  // namespace
}  // namespace norvex::grabber
