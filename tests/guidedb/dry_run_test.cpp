// A run that writes nothing: what it reports for a station's day is what writing the day does.

#include "guidedb/dry_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::ReadFile;
using testing::TempDir;

const DateTime kDay{2026, 3, 5};

// One programme as a test writes it. Both times are joined to the date given to Day, so a row
// cannot run past midnight.
struct Row {
  const char* start;  // "hh:mm" of kDay
  const char* end;
  const char16_t* title;
  const char16_t* summary;  // nullptr: none
  const char16_t* genre;
};

// Builds a station's day as if it had been read from a page. The event code comes from the start
// time and the station's number, so the same start on the same station gives the same code, which
// is how the tests make duplicates. Times and codes must be well formed, because the parsed values
// are used unchecked.
StationDay Day(const std::u16string& code, const DateTime& date, const std::vector<Row>& rows) {
  StationDay day{code, u"局" + code, date, std::nullopt, {}, true, {}};
  const std::u16string date_text = FormatDate(date);
  for (const Row& r : rows) {
    const std::u16string start = date_text + u" " + Utf8ToText(r.start);
    const DateTime start_time = *ParseDateText(start);
    const DateTime end_time = *ParseDateText(date_text + u" " + Utf8ToText(r.end));
    // A missing summary is a database null, not an empty text, so gaining one later counts as a
    // change.
    DbValue summary = Null{};
    if (r.summary != nullptr) summary = std::u16string(r.summary);
    day.events.push_back({code, *EventCode(start, *ReadDecimal(code)),
                          std::u16string(u"000000000000"), date, start_time, end_time,
                          std::u16string(r.title), summary, std::u16string(r.genre)});
  }
  day.result.rows = static_cast<int>(rows.size());
  return day;
}

// Every programme stored, by event code, as one text.
std::map<std::string, std::string> Stored(const fs::path& file) {
  std::map<std::string, std::string> rows;
  // Read over a raw connection, so the check does not rest on the engine under test. Only these
  // columns take part in comparisons; a difference in any other column goes unseen.
  for (const auto& r : RawDb(file).Rows("SELECT event_code, station_code, start_date, event_stime, "
                                        "event_etime, event_content, event_column, key_code FROM "
                                        "event")) {
    std::string all;
    for (const std::string& v : r) all += v + "|";
    rows[r[0]] = all;
  }
  return rows;
}

// The same, keyed by station, day and event code: a programme that moves to another day is
// removed from one and added to the other, as the dry run tells it.
std::map<std::string, std::string> StoredByDay(const fs::path& file) {
  std::map<std::string, std::string> rows;
  for (const auto& [code, row] : Stored(file)) {
    const size_t station_end = row.find('|', code.size() + 1);
    const size_t date_end = row.find('|', station_end + 1);
    rows[row.substr(code.size() + 1, date_end - code.size() - 1) + "|" + code] = row;
  }
  return rows;
}

struct Diff {
  int64_t added = 0, removed = 0, changed = 0;
};

// Compares two snapshots by event code: a code only in after is added, one only in before is
// removed, and one in both with different text is changed. A programme whose start moves therefore
// counts as one removed and one added.
Diff Between(const std::map<std::string, std::string>& before,
             const std::map<std::string, std::string>& after) {
  Diff d;
  for (const auto& [code, row] : after) {
    const auto it = before.find(code);
    if (it == before.end()) {
      ++d.added;
    } else if (it->second != row) {
      ++d.changed;
    }
  }
  for (const auto& [code, row] : before) d.removed += after.contains(code) ? 0 : 1;
  return d;
}

// The rows every test starts from.
std::vector<StationDay> StoredDays() {
  return {
      Day(u"101", kDay,
          {{"05:00", "05:30", u"ニュース", u"全国", u"100"},
           {"05:30", "06:00", u"アニメ", nullptr, u"107"},
           {"06:00", "07:00", u"天気", u"各地", u"101"}}),
      Day(u"102", kDay, {{"05:00", "06:00", u"体操", nullptr, u"105"}}),
      // Another day of station 102, whose 05:00 programme has an event code of its own.
      Day(u"102", AddDays(kDay, 1), {{"05:00", "06:00", u"翌日", nullptr, u"105"}}),
  };
}

// The dry run's connections are read-only: a write there would throw, whoever runs the tests.
class DryRunTest : public ::testing::Test {
 protected:
  DryRunTest() { Seed(file_); }

  void Seed(const fs::path& file) {
    testing::CreateGuideDb(file);
    std::vector<StationDay> stored = StoredDays();
    auto db = engine_.Open(file, "");
    WriteStationDays(*db, stored);
  }

  TempDir dir_;
  // Its initialiser uses dir_, so it must stay declared after it.
  fs::path file_ = dir_ / "mAgicTV5.mdb";
  SqliteEngine engine_;
};

TEST_F(DryRunTest, ReportsWhatWritingTheDaysDoesAndWritesNothing) {
  std::vector<StationDay> days{
      // The 05:30 programme is gone, the weather lengthened, a 07:00 programme new.
      Day(u"101", kDay,
          {{"05:00", "05:30", u"ニュース", u"全国", u"100"},
           {"06:00", "07:30", u"天気", u"各地", u"101"},
           {"07:30", "08:00", u"ドラマ", u"第1話", u"103"}}),
      // The same programme, its genre and summary changed; then a row twice.
      Day(u"102", kDay,
          {{"05:00", "06:00", u"体操", u"朝の体操", u"106"},
           {"06:00", "06:30", u"語学", nullptr, u"105"},
           {"06:00", "06:30", u"語学", nullptr, u"105"}}),
  };
  const std::string bytes_before = ReadFile(file_);
  const std::map<std::string, std::string> before = Stored(file_);

  DryRun dry;
  std::vector<DayChanges> changes;
  {
    auto db = engine_.OpenReadOnly(file_, "");
    for (StationDay& day : days) changes.push_back(dry.Compare(*db, day));
  }
  EXPECT_EQ(ReadFile(file_), bytes_before);

  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(DayReportLines(changes[0]),
            (std::vector<std::u16string>{
                u"試行 2026/03/05 局101 (101): 追加 1 削除 1 変更 1 同じ 1",
                u"  追加 07:30-08:00 ドラマ / 第1話 [103]",
                u"  削除 05:30-06:00 アニメ [107]",
                u"  変更 06:00-07:00 天気 / 各地 [101] → 06:00-07:30 天気 / 各地 [101]",
            }));
  EXPECT_EQ(DayReportLines(changes[1]),
            (std::vector<std::u16string>{
                u"試行 2026/03/05 局102 (102): 追加 1 削除 0 変更 1 同じ 0 登録されない 1",
                u"  追加 06:00-06:30 語学 [105]",
                u"  変更 05:00-06:00 体操 [105] → 05:00-06:00 体操 / 朝の体操 [106]",
            }));
  EXPECT_EQ(DryRunTotalLine(dry.totals()),
            u"試行の合計: 局日 2 うち変わる 2 / 番組 追加 2 件 削除 1 件 変更 2 件 登録されない 1 "
            u"件 / 古い日の削除 0 件");
  EXPECT_EQ(days[0].result.rows_stored, 3);
  EXPECT_EQ(days[1].result.rows_stored, 2);

  // Writing the same days changes exactly what was reported.
  std::vector<StationDay> written{days[0], days[1]};
  {
    auto db = engine_.Open(file_, "");
    WriteStationDays(*db, written);
  }
  const Diff real = Between(before, Stored(file_));
  EXPECT_EQ(real.added, dry.totals().added);
  EXPECT_EQ(real.removed, dry.totals().removed);
  EXPECT_EQ(real.changed, dry.totals().changed);
  EXPECT_EQ(written[1].result.rows_stored, days[1].result.rows_stored);
}

TEST_F(DryRunTest, LaterDaysSeeWhatEarlierDaysWouldHaveWritten) {
  // A station listed twice: its second day replaces what the first would have written.
  std::vector<StationDay> days{
      Day(u"102", kDay, {{"06:00", "06:30", u"語学", nullptr, u"105"}}),
      Day(u"102", kDay, {{"06:00", "06:30", u"語学", nullptr, u"105"}}),
  };
  DryRun dry;
  auto db = engine_.OpenReadOnly(file_, "");
  const DayChanges first = dry.Compare(*db, days[0]);
  const DayChanges second = dry.Compare(*db, days[1]);
  EXPECT_EQ(first.added.size(), 1u);
  EXPECT_EQ(first.removed.size(), 1u);
  EXPECT_EQ(second.added.size(), 0u);
  EXPECT_EQ(second.removed.size(), 0u);
  EXPECT_EQ(second.unchanged, 1);
  EXPECT_EQ(second.refused, 0);
}

TEST_F(DryRunTest, ADayWhoseEveryRowIsRefusedKeepsItsRowsAsWritingItDoes) {
  // A stale page: the programmes of kDay, already stored, for the next day of station 102,
  // which holds a programme of its own.
  StationDay day = Day(u"102", AddDays(kDay, 1), {});
  day.events = Day(u"102", kDay, {{"05:00", "06:00", u"体操", nullptr, u"105"}}).events;
  day.result.rows = 1;
  const std::map<std::string, std::string> before = Stored(file_);
  DryRun dry;
  StationDay dry_day = day;
  DayChanges changes;
  {
    auto db = engine_.OpenReadOnly(file_, "");
    changes = dry.Compare(*db, dry_day);
  }
  EXPECT_EQ(DayReportLines(changes),
            (std::vector<std::u16string>{
                u"試行 2026/03/06 局102 (102): 追加 0 削除 0 変更 0 同じ 1 登録されない 1"}));
  EXPECT_EQ(dry.totals().station_days, 1);
  EXPECT_EQ(dry.totals().station_days_changed, 0);
  EXPECT_EQ(dry.totals().refused, 1);
  EXPECT_TRUE(dry_day.result.refusal.has_value());
  EXPECT_FALSE(dry_day.result.written);
  EXPECT_EQ(dry_day.result.rows_stored, 0);

  // Writing it keeps the rows as they were, and says so the same way.
  std::vector<StationDay> written{day};
  {
    auto db = engine_.Open(file_, "");
    WriteStationDays(*db, written);
  }
  EXPECT_EQ(Stored(file_), before);
  EXPECT_TRUE(written[0].result.refusal.has_value());
  EXPECT_EQ(written[0].result.written, dry_day.result.written);
  EXPECT_EQ(written[0].result.rows_stored, dry_day.result.rows_stored);

  // A later day of the same run still sees the day's old rows.
  StationDay again = Day(u"102", AddDays(kDay, 1), {{"05:00", "06:00", u"翌日", nullptr, u"105"}});
  auto db = engine_.OpenReadOnly(file_, "");
  const DayChanges later = dry.Compare(*db, again);
  EXPECT_EQ(later.unchanged, 1);
  EXPECT_TRUE(later.removed.empty());
  EXPECT_EQ(later.refused, 0);
}

// A day of station code whose rows are another date's: a page of the wrong day, whose event
// codes are the other date's.
StationDay DayWithRowsOf(const std::u16string& code, const DateTime& date, const DateTime& rows_of,
                         const std::vector<Row>& rows) {
  StationDay day = Day(code, date, {});
  day.events = Day(code, rows_of, rows).events;
  for (std::vector<DbValue>& values : day.events) values[3] = date;  // stored under the day asked
  day.result.rows = static_cast<int>(rows.size());
  return day;
}

// The dry run and the write follow one rule of what the table refuses: for each run of days, the
// dry run's outcome of every day and its totals are what writing the days does.
TEST_F(DryRunTest, AgreesWithTheWriteOnWhatTheTableRefuses) {
  const Row news{"05:00", "05:30", u"ニュース", u"全国", u"100"};
  const Row anime{"05:30", "06:00", u"アニメ", nullptr, u"107"};
  const Row drama{"07:30", "08:00", u"ドラマ", u"第1話", u"103"};
  const Row gym{"05:00", "06:00", u"体操", nullptr, u"105"};
  const DateTime next = AddDays(kDay, 1);
  struct Case {
    const char* name;
    std::vector<StationDay> days;
  };
  const Case cases[] = {
      {"a day of its own", {Day(u"103", kDay, {news, drama})}},
      {"the day's own rows again", {Day(u"101", kDay, {news, anime})}},
      {"a row twice in the day", {Day(u"101", kDay, {news, news, drama})}},
      {"an empty day", {Day(u"101", kDay, {})}},
      // Station 102's programme of kDay is stored under kDay: the next day cannot take it.
      {"one row whose code another day holds", {DayWithRowsOf(u"102", next, kDay, {gym, drama})}},
      {"every row's code held by another day", {DayWithRowsOf(u"102", next, kDay, {gym})}},
      {"a code that an earlier day of the run wrote",
       {Day(u"103", AddDays(kDay, 3), {news}),
        DayWithRowsOf(u"103", AddDays(kDay, 4), AddDays(kDay, 3), {news, drama})}},
      {"a code that an earlier day of the run deleted",
       {Day(u"102", kDay, {}), DayWithRowsOf(u"102", next, kDay, {gym})}},
      {"a refused day, then a day that takes its old codes",
       {DayWithRowsOf(u"102", next, kDay, {gym}), Day(u"102", kDay, {gym})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "mAgicTV5.mdb";
    Seed(file);
    const std::map<std::string, std::string> before = StoredByDay(file);

    std::vector<StationDay> dry_days = c.days;
    DryRun dry;
    {
      auto db = engine_.OpenReadOnly(file, "");
      for (StationDay& day : dry_days) dry.Compare(*db, day);
    }
    std::vector<StationDay> written = c.days;
    {
      auto db = engine_.Open(file, "");
      WriteStationDays(*db, written);
    }
    for (size_t k = 0; k < written.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(dry_days[k].result.written, written[k].result.written);
      EXPECT_EQ(dry_days[k].result.rows_stored, written[k].result.rows_stored);
      EXPECT_EQ(dry_days[k].result.refusal.has_value(), written[k].result.refusal.has_value());
    }
    const Diff real = Between(before, StoredByDay(file));
    EXPECT_EQ(dry.totals().added, real.added);
    EXPECT_EQ(dry.totals().removed, real.removed);
    EXPECT_EQ(dry.totals().changed, real.changed);
  }
}

// Counts the reads of the event table that scan it without an index on the day.
class TableReads : public ForwardingConnection {
 public:
  using ForwardingConnection::ForwardingConnection;
  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* column_names) override {
    Count(sql);
    return ForwardingConnection::Query(sql, params, column_names);
  }
  void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                 const std::function<void(const DbRow& row)>& each) override {
    Count(sql);
    ForwardingConnection::QueryEach(sql, params, each);
  }
  int scans = 0;

 private:
  void Count(std::string_view sql) {
    if (sql.find("start_date") != std::string_view::npos) ++scans;
  }
};

// The stored days are read in one pass, as the real run's deletion reads them, whatever the
// number of station days; a day before the first one read is read on its own, and right.
TEST_F(DryRunTest, TheStoredDaysAreReadInOnePass) {
  std::vector<StationDay> days{
      Day(u"101", kDay, {{"05:00", "05:30", u"ニュース", u"全国", u"100"}}),
      Day(u"102", kDay, {{"05:00", "06:00", u"体操", nullptr, u"105"}}),
      Day(u"102", AddDays(kDay, 1), {{"05:00", "06:00", u"翌日", nullptr, u"105"}}),
      Day(u"101", AddDays(kDay, 1), {}),
  };
  DryRun dry;
  TableReads db(engine_.OpenReadOnly(file_, ""));
  std::vector<int> unchanged;
  for (StationDay& day : days) unchanged.push_back(dry.Compare(db, day).unchanged);
  EXPECT_EQ(db.scans, 1);
  EXPECT_EQ(unchanged, (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(dry.totals().removed, 2);  // 101's 05:30 and 06:00 of the first day

  StationDay earlier = Day(u"102", AddDays(kDay, -1), {});
  EXPECT_EQ(dry.Compare(db, earlier).removed.size(), 0u);
  EXPECT_EQ(db.scans, 2);
}

TEST_F(DryRunTest, ThePurgeOfOldDaysIsCountedOnce) {
  DryRun dry;
  auto db = engine_.OpenReadOnly(file_, "");
  EXPECT_EQ(dry.CountPurge(*db, AddDays(kDay, 1)), 4);
  EXPECT_EQ(dry.CountPurge(*db, AddDays(kDay, 1)), 0);
  EXPECT_EQ(dry.totals().purged, 4);
  // A purged programme's code is free again for the days that follow.
  StationDay day = Day(u"101", AddDays(kDay, 2), {});
  day.events = Day(u"101", kDay, {{"05:00", "05:30", u"ニュース", u"全国", u"100"}}).events;
  EXPECT_EQ(dry.Compare(*db, day).refused, 0);
}

}  // namespace
}  // namespace norvex
