// "norvex4 AUTO" killed with SIGKILL in the middle of a week's import: whenever it dies, every
// station's day in the guide database is its old rows or its new rows, the database passes its
// integrity check, and the days written before the kill stay.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/platform_charset.h"
#include "tests/support/test_support.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::RawDb;
using testing::TempDir;
using testing::Today;
using testing::WaitForChild;
using testing::WriteFile;

const std::string kBin = NORVEX_BINARY_DIR;
constexpr int kDays = 8;

// Starts "norvex4 AUTO" in dir, without a display.
pid_t StartAuto(const fs::path& dir) {
  return testing::StartChild({kBin + "/norvex4", "AUTO"}, dir, testing::WithoutDisplay(dir));
}

std::string StoredDate(const DateTime& day) {
  std::string s = TextToUtf8(FormatDate(day));
  s[4] = '-';
  s[7] = '-';
  return s + " 00:00:00";
}

// Every row of both tables, grouped by station code and start_date: a station's day.
using Days = std::map<std::string, std::vector<std::vector<std::string>>>;

Days StationDays(const fs::path& file) {
  RawDb db(file);
  Days days;
  for (const auto& row : db.Rows(
           "SELECT station_code, start_date, 'station', station_name, link_station_code, '', '', "
           "'', '' FROM station UNION ALL SELECT station_code, start_date, event_code, "
           "event_code2, event_stime, event_etime, event_content, ifnull(event_column, '<NULL>'), "
           "key_code FROM event ORDER BY 1, 2, 3")) {
    days[row[0] + "|" + row[1]].push_back(row);
  }
  return days;
}

class KilledRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path tool = kBin + "/norvex_guidedb_tool";
    ASSERT_EQ(system((tool.string() + " create " + (dir_ / "epgdata").string()).c_str()), 0);
    fs::copy_file(Database(), seeded_);
    // Old rows for every station and day of the week, and rows of a station not in the list.
    RawDb db(seeded_);
    const DateTime today = Today();
    std::string sql = "BEGIN;";
    for (const sample::SampleStation& s : sample::SampleStations()) {
      const std::string code = TextToUtf8(s.code);
      for (int d = 0; d < kDays; ++d) {
        const std::string date = StoredDate(AddDays(today, d));
        sql += "INSERT INTO station (station_code, station_name, start_date) VALUES ('" + code +
               "', '旧局', '" + date + "');";
        for (int i = 0; i < 3; ++i) {
          sql +=
              "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
              "('" +
              code + "', 'OLD" + code + std::to_string(d) + std::to_string(i) + "', '" + date +
              "', '旧番組');";
        }
      }
    }
    sql +=
        "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
        "('9999', 'OTHER', '" +
        StoredDate(today) + "', 'よその局');COMMIT;";
    db.Exec(sql);

    std::u16string ini = u"site=" + AsciiToText(site_.base_url()) + u"\r\nmdb=" +
                         Utf8ToText((dir_ / "epgdata").string()) + u"/\r\n";
    for (const sample::SampleStation& s : sample::SampleStations())
      ini += u"2000" + s.name + u"," + s.code + u"\r\n";
    WriteFile(dir_ / "norvex.ini", charset_.TextToSJis(ini));
  }

  fs::path Database() const { return dir_ / "epgdata" / "mAgicTV5.mdb"; }

  // The seeded database in place, with no journal of an earlier run beside it.
  void Reseed() {
    std::error_code ec;
    fs::remove(dir_ / "epgdata" / "mAgicTV5.mdb-journal", ec);
    fs::copy_file(seeded_, Database(), fs::copy_options::overwrite_existing);
  }

  TempDir dir_;
  fs::path seeded_ = dir_ / "seeded.mdb";
  PlatformCharset charset_;
  std::atomic<int> requests_{0};
  // The page asked for as this one (counted from 1) is answered only once released_ is set.
  std::atomic<int> hold_at_{0};
  std::atomic<bool> released_{false};
  HttpServer site_{[this](const std::string& target) {
    std::optional<HttpServer::Response> r;
    if (std::optional<std::string> body = sample::Serve(target)) {
      r = HttpServer::Response{200, *body};
      if (++requests_ == hold_at_) testing::WaitUntil([this] { return released_.load(); });
    }
    return r;
  }};
};

TEST_F(KilledRun, EveryStationsDayIsAllOldOrAllNewWheneverTheProgramDies) {
  const DateTime today = Today();
  Reseed();
  const Days old_days = StationDays(Database());
  ASSERT_EQ(WaitForChild(StartAuto(dir_.path())), 0);
  const Days new_days = StationDays(Database());
  ASSERT_NE(new_days, old_days);

  // The kill comes a moment after the k-th page was asked for: by then the k-1 days before it
  // have been written, and the k-th day is being downloaded, parsed or written.
  struct Moment {
    int request;
    int after_ms;
  };
  std::vector<Moment> moments;
  for (int request : {1, 2, 4, 6, 8}) {
    for (int after_ms : {0, 2, 6, 15, 40}) moments.push_back({request, after_ms});
  }
  int killed_mid_batch = 0;
  for (const Moment& m : moments) {
    SCOPED_TRACE("killed " + std::to_string(m.after_ms) + " ms after request " +
                 std::to_string(m.request));
    Reseed();
    requests_ = 0;
    const pid_t pid = StartAuto(dir_.path());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (requests_ < m.request && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m.after_ms));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const std::optional<int> status = WaitForChild(pid);
    if (status == 128 + SIGKILL) ++killed_mid_batch;

    EXPECT_EQ(RawDb(Database()).Rows("PRAGMA integrity_check"),
              (std::vector<std::vector<std::string>>{{"ok"}}));
    const Days got = StationDays(Database());
    for (const auto& [key, rows] : got) {
      EXPECT_TRUE(old_days.contains(key) || new_days.contains(key)) << key;
    }
    for (const auto& [key, rows] : old_days) {
      const auto it = got.find(key);
      const bool as_old = it != got.end() && it->second == rows;
      const bool as_new = new_days.contains(key) ? it != got.end() && it->second == new_days.at(key)
                                                 : it == got.end();
      EXPECT_TRUE(as_old || as_new) << key << " is neither its old nor its new rows";
      // Days before the one asked for last were written before the kill.
      const std::string date = key.substr(key.find('|') + 1);
      for (int d = 0; d < m.request - 1; ++d) {
        if (date == StoredDate(AddDays(today, d)) && key.rfind("9999", 0) != 0) {
          EXPECT_TRUE(as_new) << key << " was written before the kill";
        }
      }
    }
  }
  // Most runs must have died in the batch, not after it.
  EXPECT_GT(killed_mid_batch, static_cast<int>(moments.size()) / 2);

  // A run after a kill finds the database as it should and imports the week.
  ASSERT_EQ(WaitForChild(StartAuto(dir_.path())), 0);
  EXPECT_EQ(StationDays(Database()), new_days);
}

// A run killed in the middle of its batch leaves its log up to that point under the temporary
// name, in whole lines; the log of the run before it stays as it was.
TEST_F(KilledRun, AKilledRunLeavesItsLogUpToThatPoint) {
  Reseed();
  ASSERT_EQ(WaitForChild(StartAuto(dir_.path())), 0);
  const std::string earlier = testing::ReadFile(dir_ / "norvex3log.txt");

  requests_ = 0;
  hold_at_ = 3;
  struct Release {
    std::atomic<bool>& released;
    ~Release() { released = true; }
  } release{released_};
  const pid_t pid = StartAuto(dir_.path());
  // The third day's page is held: the run waits in its download.
  ASSERT_TRUE(testing::WaitUntil([this] { return requests_ >= 3; }));
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(WaitForChild(pid), 128 + SIGKILL);
  released_ = true;

  EXPECT_EQ(testing::ReadFile(dir_ / "norvex3log.txt"), earlier);
  const std::string bytes = testing::ReadFile(dir_ / "norvex3log.txt.tmp");
  const std::string log = TextToUtf8(charset_.SJisToText(bytes));
  EXPECT_EQ(log.rfind("Load ", 0), 0u) << log;
  EXPECT_NE(log.find("\r\nAUTO Mode Start "), std::string::npos) << log;
  // Two days imported, and the third one begun: its download was in hand.
  const std::string second_day = TextToUtf8(FormatDate(AddDays(Today(), 1)));
  EXPECT_NE(log.find("\r\n" + second_day + " D/L Size = "), std::string::npos) << log;
  size_t days = 0;
  for (size_t at = log.find("+++++\r\n"); at != std::string::npos;
       at = log.find("+++++\r\n", at + 1)) {
    ++days;
  }
  EXPECT_EQ(days, 3u) << log;
  EXPECT_TRUE(log.ends_with("\r\n+++++\r\n")) << log;
}

}  // namespace
}  // namespace norvex
