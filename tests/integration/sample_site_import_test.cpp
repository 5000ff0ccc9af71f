// A batch on the headless window against a real HTTP server on 127.0.0.1, downloaded with
// libcurl, into a real guide database that the guide-database tool created.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "platform/linux/curl/curl_downloader.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "shell/form1.h"
#include "tests/support/child_process.h"
#include "tests/support/platform_charset.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/test_window.h"
#include "tests/support/xmltv_tools.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::HttpServer;
using testing::RecordingShell;
using testing::SetClock;
using testing::TempDir;
using testing::TestWindow;
using testing::WorkingDirectory;
using testing::WriteFile;

// Makes an empty guide database in dir with the guide-database tool; its exit status.
std::optional<int> CreateGuideDatabase(const fs::path& dir) {
  const std::string tool = std::string(NORVEX_BINARY_DIR) + "/norvex_guidedb_tool";
  return testing::WaitForChild(
      testing::StartChild({tool, "create", dir.string()}, fs::current_path(), {}));
}

std::string Text(const DbValue& v) {
  if (std::holds_alternative<std::u16string>(v)) return TextToUtf8(std::get<std::u16string>(v));
  if (std::holds_alternative<Null>(v)) return "NULL";
  return "?";
}

// "yyyy/mm/dd hh:mm" as the database stores it.
std::string Stored(std::u16string_view minute_text) {
  std::string s = TextToUtf8(minute_text);
  s[4] = '-';
  s[7] = '-';
  return s + ":00";
}

class ImportRun : public ::testing::Test {
 protected:
  ImportRun()
      : cwd_(dir_.path()),
        clock_(DateTime{2026, 12, 22, 10, 15, 0}),
        platform_{window_, downloader_, engine_, charset_, shell_, clock_, environment_} {
    window_.SetLogMessages(true);
  }

  void WriteSettings(const std::u16string& extra) {
    std::u16string ini = u"site=" + AsciiToText(site_->base_url()) + u"\r\nmdb=" +
                         Utf8ToText((dir_.path() / "epgdata").string()) + u"/\r\n" + extra;
    WriteFile(dir_ / "norvex.ini", charset_.TextToSJis(ini));
  }

  std::vector<std::u16string> Log() const { return window_.Items(Control::List1); }

  // The sample site on 127.0.0.1, every day's chart page and the top page.
  void ServeSampleSite() {
    site_ = std::make_unique<HttpServer>([](const std::string& target) {
      std::optional<HttpServer::Response> r;
      if (std::optional<std::string> body = sample::Serve(target))
        r = HttpServer::Response{200, *body};
      return r;
    });
  }

  // Station lines for the first count stations of the sample site, in the page's order.
  static std::u16string SampleStationLines(int count) {
    const std::vector<sample::SampleStation> stations = sample::SampleStations();
    std::u16string lines;
    for (int s = 0; s < count; ++s)
      lines += u"2000" + stations[s].name + u"," + stations[s].code + u"\r\n";
    return lines;
  }

  TempDir dir_;
  WorkingDirectory cwd_;
  TestWindow window_;
  CurlDownloader downloader_;
  SqliteEngine engine_;
  PlatformCharset charset_;
  RecordingShell shell_;
  SetClock clock_;
  FakeEnvironment environment_;
  Platform platform_;
  std::unique_ptr<HttpServer> site_;
};

TEST_F(ImportRun, EveryDayOfEveryStationLandsInTheGuideDatabaseRowByRow) {
  ASSERT_EQ(CreateGuideDatabase(dir_ / "epgdata"), 0);
  ServeSampleSite();
  WriteSettings(SampleStationLines(3) + u"xmltv=guide.xml\r\n");
  const std::vector<sample::SampleStation> stations = sample::SampleStations();

  Form1 form(platform_);
  form.Load();
  window_.Click(Control::Command1);  // "ALL": today and the next seven days
  ASSERT_EQ(form.exit_status(), 0);
  EXPECT_EQ(window_.Text(Control::Text2), u"24/24");
  EXPECT_FALSE(form.xmltv_failed());

  // What the database must hold: each day's programmes under that day; a programme whose start
  // (and so its event code) a previous day already stored is refused by the table's key.
  std::vector<std::string> want_events;
  std::set<std::string> seen;
  std::vector<std::string> want_stations;
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i <= 7; ++i) {
      const DateTime day = AddDays(clock_.Now(), i);
      want_stations.push_back(
          TextToUtf8(stations[s].code) + "|" +
          Stored(FormatDateMinute({day.year, day.month, day.day})).substr(0, 10) + " 00:00:00");
      for (const sample::SampleProgramme& p : sample::ProgrammesOf(day, s)) {
        const std::string key = TextToUtf8(stations[s].code) + "|" + Stored(p.start);
        if (!seen.insert(key).second) continue;
        want_events.push_back(key + "|" + Stored(p.end) + "|" +
                              Stored(FormatDateMinute({day.year, day.month, day.day})) + "|" +
                              TextToUtf8(p.genre) + "|" + TextToUtf8(p.title) + "|" +
                              (p.summary.empty() ? "NULL" : TextToUtf8(p.summary)));
      }
    }
  }

  auto db = engine_.Open(dir_ / "epgdata" / "mAgicTV5.mdb", "");
  std::vector<std::string> got_stations;
  for (const DbRow& r : db->Query("SELECT station_code, start_date, station_name, "
                                  "link_station_code FROM station ORDER BY station_code, "
                                  "start_date",
                                  {})) {
    got_stations.push_back(Text(r[0]) + "|" + Text(r[1]));
    EXPECT_EQ(Text(r[0]), Text(r[3]));
  }
  EXPECT_EQ(got_stations, want_stations);

  std::vector<std::string> got_events;
  for (const DbRow& r : db->Query(
           "SELECT station_code, event_stime, event_etime, start_date, key_code, event_content, "
           "event_column, event_code2 FROM event ORDER BY station_code, event_stime",
           {})) {
    // start_date is a date at midnight; show it as the target date's 00:00.
    got_events.push_back(Text(r[0]) + "|" + Text(r[1]) + "|" + Text(r[2]) + "|" +
                         Text(r[3]).substr(0, 10) + " 00:00:00|" + Text(r[4]) + "|" + Text(r[5]) +
                         "|" + Text(r[6]));
    EXPECT_EQ(Text(r[7]), "000000000000");
  }
  std::sort(want_events.begin(), want_events.end());
  EXPECT_EQ(got_events, want_events);
  EXPECT_GT(got_events.size(), 3u * 8u * 15u);

  // The week as XMLTV: valid, no programme of a channel overlapping the next, every titled
  // programme in it, and the same document as the guide-database tool makes.
  const fs::path xmltv = dir_ / "guide.xml";
  const testing::ToolRun validated = testing::ValidateXmltv(xmltv);
  EXPECT_EQ(validated.status, 0) << validated.output;
  const testing::ToolRun sorted = testing::SortXmltv(xmltv);
  EXPECT_TRUE(testing::SortFindsNoOverlap(sorted)) << sorted.output;
  size_t titled = 0;
  size_t summaries = 0;
  for (const DbRow& r : db->Query("SELECT event_content, event_column FROM event", {})) {
    if (Text(r[0]).empty()) continue;
    ++titled;
    if (Text(r[1]) != "NULL") ++summaries;
  }
  const std::string document = testing::ReadFile(xmltv);
  auto count = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t at = document.find(needle); at != std::string::npos;
         at = document.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  // The page's character references are read once: the file escapes the characters once.
  EXPECT_GT(count("<title lang=\"ja\">Q&amp;A 政治を語る</title>"), 0u);
  EXPECT_GT(count("まほうの森 ① ★</title>"), 0u);
  EXPECT_GT(count("Price: 10? ― &quot;or less&quot;"), 0u);
  EXPECT_EQ(count("&amp;amp;") + count("&amp;#") + count("&amp;quot;"), 0u);
  EXPECT_EQ(count("<programme "), titled);
  EXPECT_EQ(count("<desc lang=\"ja\">"), summaries);
  EXPECT_EQ(count("<channel id="), 3u);
  EXPECT_LT(titled, got_events.size());  // the sample has untitled programmes too
  const std::string tool = std::string(NORVEX_BINARY_DIR) + "/norvex_guidedb_tool";
  ASSERT_EQ(std::system((tool + " xmltv '" + (dir_ / "epgdata").string() + "' > '" +
                         (dir_ / "tool.xml").string() + "'")
                            .c_str()),
            0);
  EXPECT_EQ(testing::ReadFile(dir_ / "tool.xml"), document);
}

// A column of one station whose cells are (time stamp, height in px, title).
struct Cell {
  std::string stamp;
  int px;
  std::string title;
};

std::string Column(const std::vector<Cell>& cells) {
  std::string page = "<html><body><div class=\"cell-station-top-101024\" title=\"ＮＨＫ\">\n";
  for (const Cell& c : cells) {
    page += "<div class=\"genre-100\" style=\"top:0px;height:" + std::to_string(c.px) +
            "px\" id=\"cell-101024" + c.stamp + "-001\"><span class=\"schedule-title\">" + c.title +
            "</span><span class=\"schedule-summary\">" + c.title + "の内容</span></div>\n";
  }
  return page + "<div class=\"cell-station-bottom-101024\"></div></body></html>\n";
}

TEST_F(ImportRun, TheSecondDaysFirstProgrammeIsCheckedAgainstTheFirstDaysLastEnd) {
  ASSERT_EQ(CreateGuideDatabase(dir_ / "epgdata"), 0);
  site_ = std::make_unique<HttpServer>([](const std::string& target) {
    std::optional<HttpServer::Response> r;
    if (target.find("head=202612220500") != std::string::npos) {
      // Its last row ends at 04:30 of the 23rd, where the last cell starts.
      r = HttpServer::Response{200, Column({{"202612220500", 177, "朝"},
                                            {"202612230400", 87, "深夜"},
                                            {"202612230430", 87, "終"}})};
    } else if (target.find("head=202612230500") != std::string::npos) {
      // Its first programme began at 04:00 and runs 60 minutes from 05:00: it ends at 06:00,
      // not at 04:30 as the day before said.
      r = HttpServer::Response{200, Column({{"202612230400", 177, "深夜"},
                                            {"202612230600", 177, "朝"},
                                            {"202612230700", 87, "次"}})};
    }
    return r;
  });
  WriteSettings(u"etime=1 00:10 00:05\r\n2001NHK,0101\r\n");
  Form1 form(platform_);
  form.Load();
  window_.SetText(Control::Combo1, u"B今日明日");
  window_.Click(Control::Command1);
  ASSERT_EQ(form.exit_status(), 0);

  const std::vector<std::u16string> log = Log();
  const auto at = std::find(log.begin(), log.end(), u"\r＊＊＊＊＊＊＊＊＊＊＊思考エラー");
  ASSERT_NE(at, log.end());
  ASSERT_NE(at + 1, log.end());
  EXPECT_EQ(*(at + 1), u"edate [2026/12/23 06:00 bef5[2026/12/23 04:30");
  EXPECT_EQ(std::count(log.begin(), log.end(), u"\r＊＊＊＊＊＊＊＊＊＊＊思考エラー"), 1);
}

TEST_F(ImportRun, MaintenanceInTheMiddleOfADayFindsTheStationsBeforeItWritten) {
  ASSERT_EQ(CreateGuideDatabase(dir_ / "epgdata"), 0);
  ServeSampleSite();
  WriteSettings(SampleStationLines(3));
  const std::vector<sample::SampleStation> stations = sample::SampleStations();
  const fs::path file = dir_ / "epgdata" / "mAgicTV5.mdb";
  auto count = [&](const std::string& sql) {
    auto db = engine_.Open(file, "");
    return std::get<int64_t>(db->Query(sql, {}).at(0).at(0));
  };
  const std::string third_day =
      TextToUtf8(FormatDate(AddDays(clock_.Now(), 2))).replace(4, 1, "-").replace(7, 1, "-") +
      " 00:00:00";

  Form1 form(platform_);
  form.Load();
  // The third day, while its third station is being parsed: two days and two stations are done.
  bool done = false;
  int64_t stations_then = -1;
  int64_t third_day_then = -1;
  window_.SetYieldHook([&] {
    const std::vector<std::u16string> log = Log();
    const auto finished = std::count_if(log.begin(), log.end(), [](const std::u16string& line) {
      return line.find(u"件 漢字変換") != std::u16string::npos;
    });
    if (done || finished != 3 * 2 + 2) return;
    done = true;
    window_.Click(Control::mnu_compact);  // needs the database to itself
    stations_then = count("SELECT count(*) FROM station");
    third_day_then = count("SELECT count(*) FROM station WHERE start_date = '" + third_day + "'");
    window_.Click(Control::mnu_delallev);
  });
  window_.Click(Control::Command1);
  ASSERT_TRUE(done);
  EXPECT_EQ(stations_then, 3 * 2 + 2);
  EXPECT_EQ(third_day_then, 2);
  for (const std::u16string& line : Log()) {
    EXPECT_EQ(line.find(u"できませんでした"), std::u16string::npos) << TextToUtf8(line);
  }
  EXPECT_FALSE(fs::exists(dir_ / "epgdata" / "mAgicTV5.mdb.tmp"));
  // What the deletion found is gone; the third station of that day and the later days came after.
  EXPECT_EQ(count("SELECT count(*) FROM station"), 1 + 3 * 5);
  EXPECT_EQ(count("SELECT count(*) FROM station WHERE start_date = '" + third_day +
                  "' AND station_code = '" + TextToUtf8(stations[2].code) + "'"),
            1);
  EXPECT_EQ(form.exit_status(), 0);
}

TEST_F(ImportRun, AWindowClosedInTheMiddleOfADayKeepsTheStationsDoneBeforeIt) {
  ASSERT_EQ(CreateGuideDatabase(dir_ / "epgdata"), 0);
  ServeSampleSite();
  WriteSettings(SampleStationLines(2));
  Form1 form(platform_);
  form.Load();
  window_.SetYieldHook([&] {
    const std::vector<std::u16string> log = Log();
    if (std::count_if(log.begin(), log.end(), [](const std::u16string& line) {
          return line.find(u"件 漢字変換") != std::u16string::npos;
        }) == 2 + 1) {
      window_.Close();
    }
  });
  EXPECT_THROW(window_.Click(Control::Command1), ProcessEnded);
  auto db = engine_.Open(dir_ / "epgdata" / "mAgicTV5.mdb", "");
  EXPECT_EQ(db->Query("SELECT count(*) FROM station", {}), (std::vector<DbRow>{{int64_t{3}}}));
  EXPECT_EQ(Log().back().substr(0, 4), u"End ");
}

}  // namespace
}  // namespace norvex
