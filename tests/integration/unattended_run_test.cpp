// The program as a scheduler starts it: "norvex4 AUTO" without a display, in its working folder,
// against a guide site on 127.0.0.1 and a guide database made by the guide-database tool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/support/child_process.h"
#include "tests/support/platform_charset.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::ReadFile;
using testing::TempDir;
using testing::Today;
using testing::WaitForChild;
using testing::WriteFile;

const std::string kBin = NORVEX_BINARY_DIR;

// The summary of a week of the fixture's two stations, all stored.
const std::string kWholeWeek =
    "一括取り込みの結果: 対象日 8 日 受信 8 日 UTF-8 でない 0 日 / 局日 登録 16 列なし 0 "
    "番組なし 0 / 番組 登録 40 件 除外 0 件\r\n";
// The summary of a week that ended before the first day's page arrived.
const std::string kNothingDone =
    "一括取り込みの結果: 対象日 8 日 受信 0 日 UTF-8 でない 0 日 / 局日 登録 0 列なし 0 "
    "番組なし 0 / 番組 登録 0 件 除外 0 件\r\n";

// Starts program with args (and extra environment variables) in dir, without a display; its
// standard output and error go to output when one is given.
pid_t StartProgram(const fs::path& dir, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& variables = {},
                   const fs::path& output = {}) {
  testing::EnvironmentChanges changes = testing::WithoutDisplay(dir);
  for (const auto& [name, value] : variables) changes[name] = value;
  return testing::StartChild(args, dir, changes, output);
}

// Runs program with args in dir, without a display; returns the exit status.
std::optional<int> RunProgram(const fs::path& dir, const std::vector<std::string>& args) {
  return WaitForChild(StartProgram(dir, args));
}

// A small chart page of two stations for the day that starts at 05:00 of the head date.
std::string FixturePage(const std::string& head) {
  const int y = std::stoi(head.substr(0, 4));
  const int m = std::stoi(head.substr(4, 2));
  const int d = std::stoi(head.substr(6, 2));
  const std::string d0 = FormatCompactDate({y, m, d});
  const std::string d1 = FormatCompactDate(AddDays({y, m, d}, 1));
  auto cell = [](const std::string& genre, const std::string& stamp, const std::string& title,
                 const std::string& summary) {
    std::string s = "<div class=\"cell genre-" + genre + "\" style=\"height:87px\" id=\"cell-" +
                    "101024" + stamp + "-001\">";
    s += "<span class=\"schedule-title\">" + title + "</span>";
    if (!summary.empty()) s += "<span class=\"schedule-summary\">" + summary + "</span>";
    return s + "</div>\n";
  };
  std::string page = "<html><head><title>chart</title></head><body>\n";
  page += "<div class=\"cell-station-top-101024\" title=\"ＮＨＫ総合\"></div>\n";
  page += cell("100", d0 + "0500", "ニュース", "全国と世界のニュース");
  page += cell("107", d0 + "0530", "Tom's アニメ", "");
  page += cell("101", d0 + "0600", "天気", "各地の天気");
  page += cell("100", d1 + "0500", "翌朝", "");
  page += "<div class=\"cell-station-bottom-101024\"></div>\n";
  page += "<div class=\"cell-station-top-101040\" title=\"Ｅテレ\"></div>\n";
  page += cell("105", d0 + "0500", "体操", "");
  page += cell("108", d0 + "2330", "深夜講座", "第1回");
  page += cell("108", d1 + "0030", "放送終了", "");
  page += "<div class=\"cell-station-bottom-101040\"></div>\n";
  return page + "</body></html>\n";
}

// Replaces every "yyyy/mm/dd h:mm:ss" (the general date form of log lines) by "<now>".
std::string MaskDateTimes(const std::string& text) {
  auto digits = [&](size_t at, size_t n) {
    if (at + n > text.size()) return false;
    for (size_t k = at; k < at + n; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
    }
    return true;
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (digits(i, 4) && text.compare(i + 4, 1, "/") == 0 && digits(i + 5, 2) &&
        text.compare(i + 7, 1, "/") == 0 && digits(i + 8, 2) && text.compare(i + 10, 1, " ") == 0) {
      const size_t h = digits(i + 11, 2) ? 2 : (digits(i + 11, 1) ? 1 : 0);
      const size_t m = i + 11 + h;
      if (h > 0 && text.compare(m, 1, ":") == 0 && digits(m + 1, 2) &&
          text.compare(m + 3, 1, ":") == 0 && digits(m + 4, 2)) {
        out += "<now>";
        i = m + 6;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// The line of text that starts at at, without its line end.
std::string LineAt(const std::string& text, size_t at) {
  return text.substr(at, text.find("\r\n", at) - at);
}

std::string Between(const std::string& page, const std::string& top, const std::string& bottom) {
  const size_t a = page.find(top) + top.size();
  const size_t b = page.find(bottom, a) + bottom.size();
  return std::to_string(b - a);
}

class UnattendedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProgram(dir_.path(), {kBin + "/norvex_guidedb_tool", "create",
                                       (dir_.path() / "epgdata").string()}),
              0);
  }

  void WriteSettings(const std::string& site, const std::u16string& more_stations = u"") {
    const std::u16string text =
        u"; 番組表の取り込み\r\n"
        u"site=" +
        AsciiToText(site) +
        u"\r\n"
        u"mdb=" +
        Utf8ToText((dir_.path() / "epgdata").string()) +
        u"/\r\n"
        u"2001NHK総合,0101\r\n"
        u"2002Eテレ,0102\r\n" +
        more_stations;
    WriteFile(dir_ / "norvex.ini", charset_.TextToSJis(text));
  }

  // The log file as text, its date-times replaced by "<now>".
  std::string LogText() {
    const std::string bytes = ReadFile(dir_ / "norvex3log.txt");
    const std::string text = TextToUtf8(charset_.SJisToText(bytes));
    return MaskDateTimes(text);
  }

  TempDir dir_;
  PlatformCharset charset_;
};

TEST_F(UnattendedRun, ImportsEveryDayAndWritesTheLog) {
  std::vector<std::string> heads;
  HttpServer site([&](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (target.rfind("/m/chart.action?", 0) != 0 || h == std::string::npos) return std::nullopt;
    heads.push_back(target.substr(h + 5, 12));
    return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
  });
  WriteSettings(site.base_url());
  const DateTime today = Today();

  ASSERT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "/auto"}), 0) << LogText();

  const std::string dbdir = (dir_.path() / "epgdata").string() + "/";
  std::string want = "Load <now>\r\nmdbdir=[" + dbdir +
                     "]\r\nMDBバックアップ (mAgicTV5.mdb.norvex01-05)\r\nAUTO Mode Start <now>\r\n";
  for (int i = 0; i <= 7; ++i) {
    const DateTime day = AddDays(today, i);
    const std::string page = FixturePage(FormatCompactDate(day));
    want += "+++++\r\n" + site.base_url() + "/m/chart.action?id=-1&head=" + FormatCompactDate(day) +
            "0500&span=30&chartWidth=950&cellHeight=3&sticky=true"
            "&descriptive=true&iepgType=1&buttonType=0\r\n";
    want += TextToUtf8(FormatDate(day)) +
            " D/L Size = " + TextToUtf8(DecimalWithSeparators(static_cast<int64_t>(page.size()))) +
            "Bytes\r\n";
    want += "______\r\n101024 ＮＨＫ総合 to NHK総合\t" +
            Between(page, "cell-station-top-", "cell-station-bottom-") + "バイト\r\n";
    want += "3 件 漢字変換 0文字 文字列変換 0件 結合 0件\r\n";
    want += "______\r\n101040 Ｅテレ to Eテレ\t" +
            Between(page.substr(page.find("cell-station-top-101040")), "cell-station-top-",
                    "cell-station-bottom-") +
            "バイト\r\n";
    want += "2 件 漢字変換 0文字 文字列変換 0件 結合 0件\r\n";
  }
  want += kWholeWeek + "End <now>\r\n";
  EXPECT_EQ(LogText(), want);
  EXPECT_EQ(heads.size(), 8u);
  // Nothing but the log and the settings stay in the working folder at debug level 0.
  EXPECT_FALSE(fs::exists(dir_ / "stp1.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "epgdata" / "mAgicTV5.mdb.norvex01"));
}

TEST_F(UnattendedRun, AFailedDownloadIsLoggedAndAnsweredWithItsFirstButton) {
  HttpServer site([](const std::string&) { return std::optional<HttpServer::Response>(); });
  WriteSettings(site.base_url());
  // The batch ended at the first day without its page: it fell short.
  ASSERT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}), 3) << LogText();
  const std::string log = LogText();
  EXPECT_NE(log.find("MsgBox MY番組表 受信に失敗しました Return 194 終了しますか？ -> Yes\r\n" +
                     kNothingDone + "End <now>\r\n"),
            std::string::npos)
      << log;
}

// A run that does not get all it was asked for says so in its summary and exits with 3, whether
// it runs on past the gap or ends at it.
TEST_F(UnattendedRun, ARunThatFellShortExitsWithThree) {
  struct Case {
    const char* what;
    std::u16string more_stations;
    int failing_day;  // -1: none
    std::string summary;
  };
  const Case cases[] = {
      {"a station missing from every page", u"2003BS朝日,0151\r\n", -1,
       "一括取り込みの結果: 対象日 8 日 受信 8 日 UTF-8 でない 0 日 / 局日 登録 16 列なし 8 "
       "番組なし 0 / 番組 登録 40 件 除外 0 件\r\n"},
      {"the third day's page failing", u"", 2,
       "一括取り込みの結果: 対象日 8 日 受信 2 日 UTF-8 でない 0 日 / 局日 登録 4 列なし 0 "
       "番組なし 0 / 番組 登録 10 件 除外 0 件\r\n"},
  };
  const std::string third_day = FormatCompactDate(AddDays(Today(), 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer site([&](const std::string& target) -> std::optional<HttpServer::Response> {
      const size_t h = target.find("head=");
      if (h == std::string::npos) return std::nullopt;
      const std::string head = target.substr(h + 5, 8);
      if (c.failing_day >= 0 && head == third_day) return std::nullopt;
      return HttpServer::Response{200, FixturePage(head)};
    });
    WriteSettings(site.base_url(), c.more_stations);
    EXPECT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}), 3) << LogText();
    EXPECT_TRUE(LogText().ends_with(c.summary + "End <now>\r\n")) << LogText();
  }
}

// An untrapped failure inside the batch exits with 1, after the counts of what it did.
TEST_F(UnattendedRun, AnUntrappedFailureExitsWithOne) {
  {
    // A guide database whose event table lacks a column that the import writes: the first
    // station's store fails.
    SqliteEngine engine;
    engine.Open(dir_ / "epgdata" / "mAgicTV5.mdb", "")
        ->Execute("ALTER TABLE event DROP COLUMN event_content");
  }
  HttpServer site([](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (h == std::string::npos) return std::nullopt;
    return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
  });
  WriteSettings(site.base_url());
  EXPECT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}), 1) << LogText();
  const std::string log = LogText();
  const size_t summary = log.find(
      "一括取り込みの結果: 対象日 8 日 受信 1 日 UTF-8 でない 0 日 / 局日 登録 0 列なし 0 "
      "番組なし 0 / 番組 登録 0 件 除外 0 件\r\nMsgBox ");
  ASSERT_NE(summary, std::string::npos) << log;
  EXPECT_NE(log.find("エラーのため終了します: ", summary), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("End <now>\r\n")) << log;
}

TEST_F(UnattendedRun, ATerminationSignalEndsTheRunThroughItsExitSequence) {
  // The page comes only once the run has ended, and the signal is sent once its request has
  // arrived, so that it comes while the download is in hand.
  std::atomic<bool> requested{false};
  std::atomic<bool> ended{false};
  HttpServer site([&requested, &ended](const std::string& target) {
    const size_t h = target.find("head=");
    requested = true;
    testing::WaitUntil([&ended] { return ended.load(); });
    return std::optional<HttpServer::Response>(
        HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))});
  });
  // Lets the server's answer go before the server is stopped, whatever the test's outcome.
  struct End {
    std::atomic<bool>& ended;
    ~End() { ended = true; }
  } end{ended};
  WriteSettings(site.base_url());
  const pid_t pid = StartProgram(dir_.path(), {kBin + "/norvex4", "AUTO"});
  ASSERT_TRUE(testing::WaitUntil([&requested] { return requested.load(); }));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForChild(pid), 128 + SIGTERM);
  ended = true;
  const std::string log = LogText();
  // The download in hand is given up; the batch ends at once, and the log is written with the
  // reason.
  EXPECT_NE(log.find("buttonType=0\r\n終了の要求 (シグナル 15) を受けました\r\n"
                     "ウィンドウが閉じられるので一括取り込みを途中で終えます\r\n" +
                     kNothingDone + "End <now>\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("+++++", log.find("+++++") + 1), std::string::npos) << log;
}

TEST_F(UnattendedRun, ASignalDuringAStalledDownloadEndsTheRunAtOnce) {
  std::atomic<bool> requested{false};
  HttpServer site([&requested](const std::string&) {
    requested = true;
    return std::optional<HttpServer::Response>(HttpServer::Response{200, "<html>"});
  });
  // The server stalls past the transfer's own 30 s stall limit: had the signal not ended the
  // transfer, the run would have logged a failed download and asked whether to end.
  site.SetFault(HttpServer::Fault::kStall, testing::kLongStallMs);
  WriteSettings(site.base_url());
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    requested = false;
    const pid_t pid = StartProgram(dir_.path(), {kBin + "/norvex4", "AUTO"});
    ASSERT_TRUE(testing::WaitUntil([&requested] { return requested.load(); }));
    ASSERT_EQ(kill(pid, number), 0);
    EXPECT_EQ(WaitForChild(pid), 128 + number);
    const std::string log = LogText();
    EXPECT_NE(
        log.find("buttonType=0\r\n終了の要求 (シグナル " + std::to_string(number) +
                 ") を受けました\r\nウィンドウが閉じられるので一括取り込みを途中で終えます\r\n" +
                 kNothingDone + "End <now>\r\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("MsgBox"), std::string::npos) << log;
  }
}

// A site that is busy for a moment costs no day; with retry=0 the first failure is final.
TEST_F(UnattendedRun, ABusySiteIsAskedAgainUnlessRetriesAreOff) {
  const std::string today = FormatCompactDate(Today());
  for (const bool retries_off : {false, true}) {
    SCOPED_TRACE(retries_off);
    std::atomic<int> busy_answers{0};
    HttpServer site([&](const std::string& target) -> std::optional<HttpServer::Response> {
      const size_t h = target.find("head=");
      if (h == std::string::npos) return std::nullopt;
      const std::string head = target.substr(h + 5, 8);
      if (head == today && busy_answers < 2) {
        ++busy_answers;
        HttpServer::Response busy{503, "busy"};
        busy.headers = {{"Retry-After", "1"}};
        return busy;
      }
      return HttpServer::Response{200, FixturePage(head)};
    });
    WriteSettings(site.base_url(), retries_off ? u"retry=0\r\n" : u"");
    const int status = RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}).value_or(-1);
    const std::string log = LogText();
    const std::string retry_line =
        " の受信に失敗しました (HTTP 503, Return 1F7): 1 "
        "秒後にもう一度受信します (";
    if (retries_off) {
      EXPECT_EQ(status, 3) << log;
      EXPECT_EQ(busy_answers, 1);
      EXPECT_EQ(log.find(retry_line), std::string::npos) << log;
      EXPECT_NE(log.find("MsgBox MY番組表 受信に失敗しました Return 1F7 終了しますか？ -> Yes\r\n" +
                         kNothingDone + "End <now>\r\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(status, 0) << log;
      EXPECT_EQ(busy_answers, 2);
      const std::string date = TextToUtf8(FormatDate(Today()));
      // The run's bound is said with the first retry; what is left of it depends on the clock.
      const size_t bound = log.find("+++++\r\n再試行は取り込み全体で 30 分までです (残り ");
      ASSERT_NE(bound, std::string::npos) << log;
      const size_t retries =
          log.find(" 分)\r\n" + date + retry_line + "1/3)\r\n" + date + retry_line + "2/3)\r\n" +
                       site.base_url() + "/m/chart.action?id=-1&head=" + today,
                   bound);
      ASSERT_NE(retries, std::string::npos) << log;
      EXPECT_LT(retries - bound, 80u) << log;
      std::string summary = kWholeWeek;
      summary.insert(summary.size() - 2, " / 再試行 2 回");
      EXPECT_TRUE(log.ends_with(summary + "End <now>\r\n")) << log;
    }
  }
}

// Whether the program's main thread sleeps, as it does only in the wait before a retry once its
// first request has arrived.
bool MainThreadSleeps(pid_t pid) {
  const std::string call = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  if (call.empty() || call[0] < '0' || call[0] > '9') return false;
  const long number = std::stol(call);
#ifdef SYS_nanosleep
  if (number == SYS_nanosleep) return true;
#endif
  return number == SYS_clock_nanosleep;
}

TEST_F(UnattendedRun, ASignalDuringABackOffEndsTheRunAtOnce) {
  std::atomic<bool> requested{false};
  HttpServer site([&requested](const std::string&) {
    requested = true;
    HttpServer::Response busy{503, "busy"};
    busy.headers = {{"Retry-After", "30"}};
    return std::optional<HttpServer::Response>(busy);
  });
  WriteSettings(site.base_url());
  const pid_t pid = StartProgram(dir_.path(), {kBin + "/norvex4", "AUTO"});
  ASSERT_TRUE(testing::WaitUntil([&requested] { return requested.load(); }));
  ASSERT_TRUE(testing::WaitUntil([pid] { return MainThreadSleeps(pid); }));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // Well short of the 30 s wait: the signal ended it.
  EXPECT_EQ(WaitForChild(pid, 10000), 128 + SIGTERM);
  const std::string log = LogText();
  EXPECT_NE(
      log.find(" 30 秒後にもう一度受信します (1/3)\r\n終了の要求 (シグナル 15) を受けました\r\n"
               "ウィンドウが閉じられるので一括取り込みを途中で終えます\r\n" +
               kNothingDone.substr(0, kNothingDone.size() - 2) + " / 再試行 1 回\r\nEnd <now>\r\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("MsgBox"), std::string::npos) << log;
}

// Every file below dir, by its path from dir, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
    }
  }
  return files;
}

// Every programme stored, by event code, its columns as one text.
std::map<std::u16string, std::u16string> StoredProgrammes(const fs::path& file) {
  SqliteEngine engine;
  std::map<std::u16string, std::u16string> rows;
  for (const DbRow& row : engine.Open(file, "")->Query(
           "SELECT event_code, station_code, start_date, event_stime, event_etime, "
           "event_content, event_column, key_code FROM event",
           {})) {
    std::u16string all;
    for (const DbValue& v : row) {
      if (const auto* text = std::get_if<std::u16string>(&v)) all += *text;
      if (const auto* time = std::get_if<DateTime>(&v)) all += FormatDateMinute(*time);
      all += u"|";
    }
    rows[std::get<std::u16string>(row.at(0))] = all;
  }
  return rows;
}

// The number that follows label in text, or -1.
int64_t NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + label.size()));
}

// A user edits a rule, and the site has moved a programme: the dry run shows what a real run
// would change, and leaves every file as it was.
TEST_F(UnattendedRun, ADryRunReportsWhatTheRealRunThenChangesAndWritesNothing) {
  std::atomic<bool> moved{false};
  HttpServer site([&](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (h == std::string::npos) return std::nullopt;
    const std::string head = target.substr(h + 5, 8);
    std::string page = FixturePage(head);
    if (moved) {
      const std::string late = head + "2330";
      page.replace(page.find(late), late.size(), head + "2300");
    }
    return HttpServer::Response{200, page};
  });
  WriteSettings(site.base_url(), u"xmltv=guide.xml\r\n");
  ASSERT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}), 0) << LogText();

  WriteSettings(site.base_url(), u"xmltv=guide.xml\r\nchg 天気,気象\r\n");
  moved = true;
  const fs::path database = dir_ / "epgdata" / "mAgicTV5.mdb";
  const std::map<std::string, std::string> files = FilesBelow(dir_ / "epgdata");
  const std::string xmltv = ReadFile(dir_ / "guide.xml");
  const std::map<std::u16string, std::u16string> before = StoredProgrammes(database);

  const fs::path report = dir_ / "report.txt";
  EXPECT_EQ(WaitForChild(StartProgram(dir_.path(), {kBin + "/norvex4", "--dry-run"}, {}, report)),
            0)
      << LogText();
  EXPECT_EQ(FilesBelow(dir_ / "epgdata"), files);
  EXPECT_EQ(ReadFile(dir_ / "guide.xml"), xmltv);
  EXPECT_FALSE(fs::exists(dir_ / "stp1.tmp"));

  const std::string out = ReadFile(report);
  const std::string date = TextToUtf8(FormatDate(Today()));
  EXPECT_NE(out.find("試行 " + date +
                     " NHK総合 (0101): 追加 0 削除 0 変更 1 同じ 2\n"
                     "  変更 06:00-05:00 天気 / 各地の天気 [D*] → 06:00-05:00 気象 / 各地の気象 "
                     "[D*]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  追加 23:00-00:30 深夜講座 / 第1回 [H*]\n"
                     "  削除 23:30-00:30 深夜講座 / 第1回 [H*]\n"),
            std::string::npos)
      << out;
  const size_t total = out.find("試行の合計: ");
  ASSERT_NE(total, std::string::npos) << out;
  const std::string total_line = out.substr(total, out.find('\n', total) - total);
  // The same report, line for line, is in the log.
  EXPECT_NE(LogText().find(total_line + "\r\n"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find(out.substr(0, out.find('\n')) + "\r\n"), std::string::npos);

  ASSERT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}), 0) << LogText();
  const std::map<std::u16string, std::u16string> after = StoredProgrammes(database);
  int64_t added = 0, removed = 0, changed = 0;
  for (const auto& [code, row] : after) {
    const auto it = before.find(code);
    if (it == before.end()) {
      ++added;
    } else if (it->second != row) {
      ++changed;
    }
  }
  for (const auto& entry : before) removed += after.contains(entry.first) ? 0 : 1;
  EXPECT_EQ(NumberAfter(total_line, "局日 "), 16) << total_line;
  EXPECT_EQ(NumberAfter(total_line, "追加 "), added) << total_line;
  EXPECT_EQ(NumberAfter(total_line, "削除 "), removed) << total_line;
  EXPECT_EQ(NumberAfter(total_line, "変更 "), changed) << total_line;
  EXPECT_EQ(added, 8);
  EXPECT_EQ(removed, 8);
  EXPECT_EQ(changed, 16);
}

// The recorder's database as a user who may only read it finds it: the file and its folder
// closed to writes. The dry run reads it all the same.
TEST_F(UnattendedRun, ADryRunReadsADatabaseThatTheUserMayOnlyRead) {
  HttpServer site([](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (h == std::string::npos) return std::nullopt;
    return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
  });
  WriteSettings(site.base_url());
  ASSERT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}), 0) << LogText();

  std::vector<std::string> command{kBin + "/norvex4", "--dry-run"};
  const fs::path epgdata = dir_ / "epgdata";
  if (geteuid() == 0) {
    // Root writes whatever the modes say: the dry run is nobody's, whose working folder is.
    if (!fs::exists("/usr/bin/setpriv")) {
      GTEST_SKIP() << "running as root, to whom file modes mean nothing, without setpriv to run "
                      "the program as another user";
    }
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_EQ(chown(dir_.path().c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path() != epgdata) {
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
      }
    }
  }
  ASSERT_EQ(chmod((epgdata / "mAgicTV5.mdb").c_str(), 0444), 0);
  ASSERT_EQ(chmod(epgdata.c_str(), 0555), 0);
  struct Restore {
    const fs::path& folder;
    ~Restore() { chmod(folder.c_str(), 0755); }
  } restore{epgdata};
  const std::map<std::string, std::string> files = FilesBelow(epgdata);

  const fs::path report = dir_ / "report.txt";
  EXPECT_EQ(WaitForChild(StartProgram(dir_.path(), command, {}, report)), 0)
      << LogText() << ReadFile(report);
  EXPECT_EQ(FilesBelow(epgdata), files);
  // The same pages as the import's: nothing would change.
  EXPECT_NE(ReadFile(report).find("試行の合計: 局日 16 うち変わる 0 / 番組 追加 0 件 削除 0 件 "
                                  "変更 0 件 登録されない 0 件 / 古い日の削除 0 件\n"),
            std::string::npos)
      << ReadFile(report);
}

TEST_F(UnattendedRun, ADryRunWithoutItsDatabaseEndsWithOneAndWritesNothing) {
  HttpServer site([](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (h == std::string::npos) return std::nullopt;
    return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
  });
  WriteSettings(site.base_url());
  fs::remove(dir_ / "epgdata" / "mAgicTV5.mdb");
  EXPECT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "--dry-run"}), 1) << LogText();
  EXPECT_TRUE(fs::is_empty(dir_ / "epgdata"));
  EXPECT_FALSE(fs::exists(dir_ / "stp1.tmp"));
  const std::string log = LogText();
  const size_t refused = log.find("\r\n一括 D/L を行いません: ガイドデータベース");
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_NE(LineAt(log, refused + 2).find((dir_.path() / "epgdata" / "mAgicTV5.mdb").string()),
            std::string::npos)
      << log;
  // Stopped before the first download.
  EXPECT_EQ(log.find("+++++"), std::string::npos) << log;
}

// A guide database that cannot be used is said at start-up, with its path and the engine's
// reason, and the run ends with status 1 before it asks the site for anything.
TEST_F(UnattendedRun, ADatabaseThatCannotBeUsedIsSaidAtStartAndNothingIsDownloaded) {
  const fs::path db = dir_ / "epgdata" / "mAgicTV5.mdb";
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"damaged", std::string(4096, 'x')},
      {"empty", std::string()},  // no tables
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer site([](const std::string& target) -> std::optional<HttpServer::Response> {
      const size_t h = target.find("head=");
      if (h == std::string::npos) return std::nullopt;
      return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
    });
    WriteSettings(site.base_url());
    fs::remove(db);
    if (c.bytes) WriteFile(db, *c.bytes);
    EXPECT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}), 1) << LogText();
    EXPECT_TRUE(site.Requests().empty());
    const std::string log = LogText();
    // Said before the batch is asked for, and again when it is refused.
    const size_t said = log.find("\r\nガイドデータベース");
    const size_t auto_start = log.find("AUTO Mode Start");
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_LT(said, auto_start) << log;
    const std::string problem = LineAt(log, said + 2);
    EXPECT_NE(problem.find(db.string()), std::string::npos) << log;
    // In Japanese, naming the file once; a missing file says that it is missing.
    EXPECT_NE(problem.find(c.bytes ? "を使えません: " : " がありません (mdb= のフォルダに"),
              std::string::npos)
        << log;
    EXPECT_EQ(problem.find("guide database"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n一括 D/L を行いません: " + problem + "\r\n", auto_start),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("+++++"), std::string::npos) << log;
    EXPECT_EQ(fs::exists(db), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_TRUE(ReadFile(db) == *c.bytes);
    }
  }
}

// Started where there is no settings file, or with one that names no station, the run says so
// and refuses its batch with status 3, asking the site for nothing.
TEST_F(UnattendedRun, WithoutASettingsFileOrAStationTheBatchIsRefusedWithThree) {
  HttpServer site([](const std::string&) -> std::optional<HttpServer::Response> {
    return HttpServer::Response{200, "<html></html>"};
  });
  const std::string file = (dir_.path() / "norvex.ini").string();
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::string problem;
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, "設定ファイル " + file + " がありません"},
      {"no station",
       "site=" + site.base_url() + "\r\nmdb=" + (dir_.path() / "epgdata").string() + "/\r\n",
       "設定ファイル " + file + " に取り込む局の行がありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "norvex.ini");
    if (c.settings) WriteFile(dir_ / "norvex.ini", *c.settings);
    EXPECT_EQ(RunProgram(dir_.path(), {kBin + "/norvex4", "AUTO"}), 3) << LogText();
    const std::string log = LogText();
    EXPECT_NE(log.find("一括 D/L を行いません: " + c.problem + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("+++++"), std::string::npos) << log;
  }
  EXPECT_TRUE(site.Requests().empty());
}

TEST_F(UnattendedRun, ADryRunWhileARunHoldsTheFolderIsRefusedWithFour) {
  std::atomic<bool> requested{false};
  std::atomic<bool> release{false};
  HttpServer site([&](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (h == std::string::npos) return std::nullopt;
    requested = true;
    testing::WaitUntil([&release] { return release.load(); });
    return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
  });
  // Lets the server's answers go before the server is stopped, whatever the test's outcome.
  struct Release {
    std::atomic<bool>& release;
    ~Release() { release = true; }
  } release_at_end{release};
  WriteSettings(site.base_url());
  const pid_t first = StartProgram(dir_.path(), {kBin + "/norvex4", "AUTO"});
  ASSERT_TRUE(testing::WaitUntil([&requested] { return requested.load(); }));
  const fs::path output = dir_ / "output.txt";
  EXPECT_EQ(WaitForChild(StartProgram(dir_.path(), {kBin + "/norvex4", "--dry-run"}, {}, output)),
            4);
  // Its own log goes to stderr; no report was made.
  EXPECT_NE(ReadFile(output).find("別の norvex4 が実行中"), std::string::npos) << ReadFile(output);
  EXPECT_EQ(ReadFile(output).find("試行"), std::string::npos) << ReadFile(output);
  release = true;
  EXPECT_EQ(WaitForChild(first), 0) << LogText();
  EXPECT_EQ(LogText().find("試行"), std::string::npos) << LogText();
}

TEST_F(UnattendedRun, OfTwoRunsStartedTogetherInOneFolderTheSecondIsRefused) {
  HttpServer site([](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (h == std::string::npos) return std::nullopt;
    return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
  });
  WriteSettings(site.base_url());
  const pid_t first = StartProgram(dir_.path(), {kBin + "/norvex4", "AUTO"});
  const pid_t second = StartProgram(dir_.path(), {kBin + "/norvex4", "AUTO"});
  std::vector<int> statuses{WaitForChild(first).value_or(-1), WaitForChild(second).value_or(-1)};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{0, 4})) << LogText();

  // The log is the whole run's, and the import is complete: every day's rows, once.
  const std::string log = LogText();
  EXPECT_EQ(log.find("実行中"), std::string::npos) << log;
  size_t days = 0;
  for (size_t at = log.find("+++++"); at != std::string::npos; at = log.find("+++++", at + 1)) {
    ++days;
  }
  EXPECT_EQ(days, 8u) << log;
  EXPECT_TRUE(log.ends_with("2 件 漢字変換 0文字 文字列変換 0件 結合 0件\r\n" + kWholeWeek +
                            "End <now>\r\n"))
      << log;
  SqliteEngine engine;
  auto db = engine.Open(dir_ / "epgdata" / "mAgicTV5.mdb", "");
  std::vector<std::u16string> got;
  for (const DbRow& r : db->Query("SELECT station_code, event_content, count(*) FROM event "
                                  "GROUP BY station_code, event_content ORDER BY 1, 2",
                                  {})) {
    got.push_back(std::get<std::u16string>(r[0]) + u" " + std::get<std::u16string>(r[1]) + u" " +
                  Decimal(static_cast<int>(std::get<int64_t>(r[2]))));
  }
  EXPECT_EQ(got, (std::vector<std::u16string>{u"0101 Tom’s アニメ 8", u"0101 ニュース 8",
                                              u"0101 天気 8", u"0102 体操 8", u"0102 深夜講座 8"}));
  // The refused run rotated no backups.
  EXPECT_TRUE(fs::exists(dir_ / "epgdata" / "mAgicTV5.mdb.norvex01"));
  EXPECT_FALSE(fs::exists(dir_ / "epgdata" / "mAgicTV5.mdb.norvex02"));
}

TEST_F(UnattendedRun, RunsInTwoFoldersOnOneDatabaseBothWork) {
  HttpServer site([](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (h == std::string::npos) return std::nullopt;
    return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
  });
  WriteSettings(site.base_url());
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  fs::copy_file(dir_ / "norvex.ini", other / "norvex.ini");
  const pid_t first = StartProgram(dir_.path(), {kBin + "/norvex4", "AUTO"});
  const pid_t second = StartProgram(other, {kBin + "/norvex4", "AUTO"});
  EXPECT_EQ(WaitForChild(first), 0) << LogText();
  EXPECT_EQ(WaitForChild(second), 0);
  EXPECT_NE(LogText().find("End <now>"), std::string::npos);
  EXPECT_NE(ReadFile(other / "norvex3log.txt").find("End "), std::string::npos);
  SqliteEngine engine;
  auto db = engine.Open(dir_ / "epgdata" / "mAgicTV5.mdb", "");
  EXPECT_EQ(std::get<int64_t>(db->Query("SELECT count(*) FROM event", {})[0][0]), 40);
  // Each run made its backup, or its log says why it could not.
  const std::string logs =
      LogText() + TextToUtf8(charset_.SJisToText(ReadFile(other / "norvex3log.txt")));
  const int copies = static_cast<int>(fs::exists(dir_ / "epgdata" / "mAgicTV5.mdb.norvex01")) +
                     static_cast<int>(fs::exists(dir_ / "epgdata" / "mAgicTV5.mdb.norvex02"));
  const bool said = logs.find("MDBバックアップができない") != std::string::npos ||
                    logs.find("MDBバックアップ: ") != std::string::npos;
  EXPECT_TRUE(copies == 2 || (copies == 1 && said)) << logs;
  for (const auto& entry : fs::directory_iterator(dir_ / "epgdata")) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

// xvfb-run with args, from a server number of this process's own: runs of xvfb-run -a that
// start together from one number race for the first free one, and the loser's program finds
// no display.
std::vector<std::string> OnXvfb(const std::string& xvfb_run, std::vector<std::string> args) {
  args.insert(args.begin(), {xvfb_run, "-a", "-n", std::to_string(1000 + getpid() % 30000)});
  return args;
}

// A site whose every chart page is the fixture's page of its day.
HttpServer::Handler FixtureSite() {
  return [](const std::string& target) -> std::optional<HttpServer::Response> {
    const size_t h = target.find("head=");
    if (h == std::string::npos) return std::nullopt;
    return HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))};
  };
}

// The PATH of a run whose first xdg-open is a script of the test's: it writes down the
// environment it was given and says on stderr that it ran.
std::string PathWithOpener(const fs::path& dir, const fs::path& seen) {
  fs::create_directories(dir / "bin");
  const fs::path opener = dir / "bin" / "xdg-open";
  WriteFile(opener, "#!/bin/sh\necho 'xdg-open: started' >&2\nenv > '" + seen.string() +
                        ".tmp' && mv '" + seen.string() + ".tmp' '" + seen.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  return (dir / "bin").string() + ":" + std::getenv("PATH");
}

// At a debug level the log is opened at exit, but not without a display: nothing would show it,
// and a scheduler would mail what the opener complains. All is well, so nothing is printed at all
// (read until whatever the run started has let go of its output too).
TEST_F(UnattendedRun, WithoutADisplayNothingIsStartedAtExitAndNothingPrinted) {
  HttpServer site(FixtureSite());
  WriteSettings(site.base_url());
  WriteFile(dir_ / "norvex.ini", ReadFile(dir_ / "norvex.ini") + "deb=1\r\n");
  const fs::path seen = dir_ / "opener_env.txt";
  testing::EnvironmentChanges changes = testing::WithoutDisplay(dir_.path());
  changes["PATH"] = PathWithOpener(dir_.path(), seen);
  const testing::WatchedRun run =
      testing::RunChildWatched({kBin + "/norvex4", "AUTO"}, dir_.path(), changes, false);
  EXPECT_EQ(run.status, 0) << LogText();
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_NE(LogText().find(kWholeWeek + "End <now>\r\n"), std::string::npos);
}

// Run by hand in a terminal, the run shows on stderr how far it has come, in one line drawn
// again in place; with stderr on a pipe (a scheduler's mail) it shows nothing.
TEST_F(UnattendedRun, OnATerminalTheRunShowsItsProgressAndElsewhereNothing) {
  HttpServer site(FixtureSite());
  WriteSettings(site.base_url());
  const std::string first = TextToUtf8(FormatDate(Today()));
  const std::string last = TextToUtf8(FormatDate(AddDays(Today(), 7)));
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    const testing::WatchedRun run = testing::RunChildWatched(
        {kBin + "/norvex4", "AUTO"}, dir_.path(), testing::WithoutDisplay(dir_.path()), terminal);
    EXPECT_EQ(run.status, 0) << LogText();
    if (!terminal) {
      EXPECT_EQ(run.output, "");
      continue;
    }
    for (const std::string& shown :
         {"\rnorvex4: 1/8 日目 " + first + " 受信中 / 番組 0 件\x1b[K",
          "\rnorvex4: 1/8 日目 " + first + " 局 1/2 NHK総合 / 番組 0 件\x1b[K",
          std::string("\rnorvex4: 2/8 日目 "),
          "\rnorvex4: 8/8 日目 " + last + " 局 2/2 Eテレ / 番組 35 件\x1b[K",
          // The last drawing has the batch's count; the line then ends.
          "\rnorvex4: 8/8 日目 " + last + " 終了 / 番組 40 件\x1b[K\r\n"}) {
      EXPECT_NE(run.output.find(shown), std::string::npos) << shown << "\n" << run.output;
    }
    EXPECT_TRUE(run.output.ends_with("\r\n")) << run.output;
    // Nothing but the progress.
    EXPECT_EQ(run.output.find("\n"), run.output.size() - 1) << run.output;
  }
}

TEST_F(UnattendedRun, TheOpenerOfTheLogGetsNoPassword) {
  const std::string xvfb_run = "/usr/bin/xvfb-run";
  if (!fs::exists(xvfb_run)) GTEST_SKIP() << "xvfb-run is not installed";
  // Built without the Qt window the run is headless on an X server too, and opens nothing.
  if (!NORVEX_WITH_QT) GTEST_SKIP() << "built without the Qt window";
  HttpServer site(FixtureSite());
  WriteSettings(site.base_url());
  WriteFile(dir_ / "norvex.ini", ReadFile(dir_ / "norvex.ini") + "deb=1\r\n");
  // At a debug level, with a display, the log is opened at exit.
  const fs::path seen = dir_ / "opener_env.txt";
  const std::string path = PathWithOpener(dir_.path(), seen);
  ASSERT_EQ(WaitForChild(StartProgram(dir_.path(), OnXvfb(xvfb_run, {kBin + "/norvex4", "AUTO"}),
                                      {{"PATH", path}, {"NORVEX_DB_PASSWORD", "pa55-word"}})),
            0)
      << LogText();
  ASSERT_TRUE(testing::WaitUntil([&seen] { return fs::exists(seen); })) << "the opener did not run";
  const std::string env = ReadFile(seen);
  EXPECT_NE(env.find("PATH=" + path), std::string::npos) << env;
  EXPECT_EQ(env.find("NORVEX_DB_PASSWORD"), std::string::npos) << env;
  EXPECT_EQ(env.find("pa55-word"), std::string::npos) << env;
  EXPECT_EQ(LogText().find("pa55-word"), std::string::npos);
}

TEST_F(UnattendedRun, OnAnXServerAnUnansweredMessageTakesItsFirstButton) {
  const std::string xvfb_run = "/usr/bin/xvfb-run";
  if (!fs::exists(xvfb_run)) GTEST_SKIP() << "xvfb-run is not installed";
  // Built without the Qt window the run is headless on an X server too: no box waits at all.
  if (!NORVEX_WITH_QT) GTEST_SKIP() << "built without the Qt window";
  HttpServer site([](const std::string&) { return std::optional<HttpServer::Response>(); });
  WriteSettings(site.base_url());
  const pid_t pid = StartProgram(dir_.path(), OnXvfb(xvfb_run, {kBin + "/norvex4", "AUTO"}),
                                 {{"NORVEX_MESSAGE_TIMEOUT", "1"}});
  ASSERT_EQ(WaitForChild(pid), 3) << "the run waited for an answer";
  const std::string log = LogText();
  EXPECT_NE(log.find("MsgBox MY番組表 受信に失敗しました Return 194 終了しますか？ -> Yes "
                     "(1 秒応答がないため最初のボタン)\r\n" +
                     kNothingDone + "End <now>\r\n"),
            std::string::npos)
      << log;
}

TEST_F(UnattendedRun, OnAnXServerTheQtWindowRunsTheBatchAndCloses) {
  const std::string xvfb_run = "/usr/bin/xvfb-run";
  if (!fs::exists(xvfb_run)) GTEST_SKIP() << "xvfb-run is not installed";
  HttpServer site([](const std::string& target) {
    const size_t h = target.find("head=");
    return std::optional<HttpServer::Response>(
        HttpServer::Response{200, FixturePage(target.substr(h + 5, 8))});
  });
  WriteSettings(site.base_url());
  // xvfb-run sets DISPLAY for the program, which then takes the Qt window.
  ASSERT_EQ(RunProgram(dir_.path(), OnXvfb(xvfb_run, {kBin + "/norvex4", "AUTO"})), 0) << LogText();
  const std::string log = LogText();
  EXPECT_NE(log.find("AUTO Mode Start <now>\r\n+++++\r\n"), std::string::npos) << log;
  EXPECT_NE(
      log.find("2 件 漢字変換 0文字 文字列変換 0件 結合 0件\r\n" + kWholeWeek + "End <now>\r\n"),
      std::string::npos)
      << log;
}

// The program alone, away from the library beside it in the build folder, and a display that
// Qt could use: the window is asked for and its library is not there, or is cut short as a copy
// that ran out of room leaves it (dlopen would die of SIGBUS on it, before the lock and the log).
TEST_F(UnattendedRun, WithoutAWholeWindowLibraryAnAutoRunGoesOnHeadlessAndAShownOneEndsWithOne) {
  if (!NORVEX_WITH_QT) GTEST_SKIP() << "built without the Qt window";
  HttpServer site(FixtureSite());
  WriteSettings(site.base_url());
  const fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  fs::copy_file(kBin + "/norvex4", bin / "norvex4");
  const std::string library = (bin / "libnorvex4-window.so").string();
  struct Case {
    const char* what;
    size_t kept;  // bytes of the built library beside the program; npos for none
    std::string said;
  };
  const Case cases[] = {
      // Said of the last place looked in, the installed program's library folder.
      {"missing", std::string::npos, "/libnorvex4-window.so is missing"},
      {"cut short", 100 * 1024, library + " cannot be loaded: cut short: segment "},
  };
  const std::vector<std::pair<std::string, std::string>> display = {{"QT_QPA_PLATFORM", "xcb"}};
  // The line on stderr that names the library, from "norvex4: " to its end.
  auto said = [](const std::string& output) {
    const size_t at = output.find("norvex4: the window library ");
    return at == std::string::npos ? output : output.substr(at, output.find('\n', at) - at);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(library);
    if (c.kept != std::string::npos) {
      WriteFile(library, ReadFile(kBin + "/libnorvex4-window.so").substr(0, c.kept));
    }
    fs::remove(dir_ / "norvex3log.txt");
    const fs::path unattended = dir_ / (std::string(c.what) + ".auto.out");
    ASSERT_EQ(WaitForChild(StartProgram(dir_.path(), {(bin / "norvex4").string(), "AUTO"}, display,
                                        unattended)),
              0)
        << ReadFile(unattended);
    const std::string line = said(ReadFile(unattended));
    EXPECT_TRUE(line.starts_with("norvex4: the window library /")) << line;
    EXPECT_NE(line.find(c.said), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("; the run goes on without a window")) << line;
    EXPECT_NE(LogText().find(kWholeWeek + "End <now>\r\n"), std::string::npos) << LogText();

    fs::remove(dir_ / "norvex3log.txt");
    const fs::path shown = dir_ / (std::string(c.what) + ".shown.out");
    ASSERT_EQ(WaitForChild(StartProgram(dir_.path(), {(bin / "norvex4").string()}, display, shown)),
              1)
        << ReadFile(shown);
    const std::string refusal = said(ReadFile(shown));
    EXPECT_TRUE(refusal.starts_with("norvex4: the window library /")) << refusal;
    EXPECT_NE(refusal.find(c.said), std::string::npos) << refusal;
    EXPECT_TRUE(refusal.ends_with("; install norvex4 again")) << refusal;
    EXPECT_FALSE(fs::exists(dir_ / "norvex3log.txt"));
  }
}

// A program of the test whose standard output is a pipe, its standard error appended to a file;
// SIGPIPE has its default in it, as a shell starts a pipeline, whatever this test does with it.
struct PipedChild {
  pid_t pid = -1;
  int output = -1;  // the pipe's read end
};

PipedChild StartPiped(const fs::path& dir, const std::vector<std::string>& args,
                      const fs::path& errors) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  const testing::EnvironmentChanges changes = testing::WithoutDisplay(dir);
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    testing::ApplyEnvironmentChanges(changes);
    const int error_fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (error_fd < 0 || dup2(ends[1], 1) < 0 || dup2(error_fd, 2) < 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(ends[1]);
  return {pid, ends[0]};
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// "norvex4 --dry-run | head -c 200": the reader takes the first line and goes before the first
// page has arrived. The report's next line fails as on a full disk: said once in the log, the
// rest of the report in the log alone, the log file finished, status 3 (not death by SIGPIPE).
TEST_F(UnattendedRun, ADryRunWhoseReaderHasGoneSaysSoOnceAndEndsWithThree) {
  std::atomic<bool> reader_gone{false};
  HttpServer site([&reader_gone](const std::string& target) {
    reader_gone.wait(false);
    return FixtureSite()(target);
  });
  WriteSettings(site.base_url());
  const fs::path errors = dir_ / "errors.txt";
  const PipedChild run = StartPiped(dir_.path(), {kBin + "/norvex4", "--dry-run"}, errors);
  ASSERT_GE(run.output, 0);
  std::string head;
  {
    // The site waits for the reader to go, whatever becomes of the reading.
    struct Gone {
      std::atomic<bool>& flag;
      int fd;
      ~Gone() {
        close(fd);
        flag = true;
        flag.notify_all();
      }
    } gone{reader_gone, run.output};
    char buffer[256];
    while (head.find('\n') == std::string::npos) {
      const ssize_t n = read(run.output, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
  }
  EXPECT_EQ(WaitForChild(run.pid), 3) << ReadFile(errors);
  EXPECT_TRUE(head.starts_with("試行 (--dry-run): ")) << head;
  EXPECT_FALSE(fs::exists(dir_ / "norvex3log.txt.tmp"));
  ASSERT_TRUE(fs::exists(dir_ / "norvex3log.txt"));
  const std::string log = LogText();
  const std::string failed = "試行の報告を標準出力に書けません: " + std::string(strerror(EPIPE));
  EXPECT_EQ(Occurrences(log, failed + "\r\n"), 1u) << log;
  // Said where it happened, after the first line of the first day's report.
  const size_t at = log.find("\r\n" + failed);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_TRUE(log.substr(log.rfind("\r\n", at - 1) + 2)
                  .starts_with("試行 " + TextToUtf8(FormatDate(Today())) + " NHK総合 (0101): "))
      << log;
  EXPECT_NE(log.find("\r\n試行の合計: "), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("End <now>\r\n")) << log;
}

// "tv_grab_jp_norvex4 | head -c 100" with a reader gone before the document comes: as with
// standard output on a full disk, one line on stderr (its log) and status 3.
TEST_F(UnattendedRun, AGrabWhoseReaderHasGoneSaysSoOnceAndEndsWithThree) {
  HttpServer site(FixtureSite());
  const fs::path config = dir_ / "grab.conf";
  WriteFile(config, charset_.TextToSJis(u"site=" + AsciiToText(site.base_url()) +
                                        u"\r\n2001NHK総合,0101\r\n"));
  const fs::path errors = dir_ / "errors.txt";
  const PipedChild run = StartPiped(
      dir_.path(), {kBin + "/tv_grab_jp_norvex4", "--config-file", config.string(), "--days", "1"},
      errors);
  ASSERT_GE(run.output, 0);
  close(run.output);
  EXPECT_EQ(WaitForChild(run.pid), 3) << ReadFile(errors);
  const std::string log = ReadFile(errors);
  EXPECT_EQ(Occurrences(log, "XMLTV を標準出力に書けません\n"), 1u) << log;
  EXPECT_TRUE(log.ends_with("\nXMLTV を標準出力に書けません\n")) << log;
}

}  // namespace
}  // namespace norvex
