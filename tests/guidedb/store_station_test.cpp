/*
 * Tests how a day's programmes are turned into rows of the station and event tables, from single
 * stations with their log lines up to several stations written together. A StationDay is prepared
 * from the entry rows first and written afterwards, so tests can prepare once and write through
 * different engines: plain, failing at a chosen call, or behaving like the Access driver. The
 * recurring rule is that a station's day is either replaced whole or keeps its old rows. Later
 * fixtures reuse this for purges in pieces, full disks and locks held by others.
 */
#include "guidedb/store_station.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "base/text.h"
#include "entries/entry_row.h"
#include "guidedb/guide_connection.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/failing_engine.h"
#include "tests/support/jet_lock_limit.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"
#include "tests/support/store_one_station.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

using testing::CreateGuideDb;
using testing::FailingEngine;
using testing::RawDb;
using testing::ReadFile;
using testing::RunAsUnprivileged;
using testing::StoreStation;
using testing::TempDir;
using testing::WriteFile;
using Rows = std::vector<std::vector<std::string>>;

// N is (month * 31 + day) * 1440 plus the minutes of the day: May 1 05:00 gives (155 + 1) * 1440 +
// 300 = 224940. Half of it, 112470, is 1B756 in hex, followed by station 101 as 65 and then six
// zeros. An odd N is rounded to the even half, so starts one minute apart can share a code.
TEST(EventCode, HalfMinutesOfA31DayCalendarThenStation) {
  struct Case {
    const char16_t* start;
    int64_t station;
    const char16_t* code;
  };
  const Case cases[] = {
      {u"2024/05/01 05:00", 101, u"1B75665000000"},   // N = 224940
      {u"2024/05/01 05:01", 101, u"1B75665000000"},   // 112470.5 -> even 112470
      {u"2024/05/01 05:02", 101, u"1B75765000000"},   // even N: K may be odd
      {u"2024/05/01 05:03", 101, u"1B75865000000"},   // 112471.5 -> even 112472
      {u"2024/03/01 00:00", 1, u"108601000000"},      // 31-day months: March 1 is day 94
      {u"2024/02/29 00:30", 1234, u"FFFF4D2000000"},  // the last four-digit code
      {u"2024/12/31 23:59", 9999, u"47040270F000000"}, {u"2024/01/01 00:00", 0, u"5A000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventCode(c.start, c.station), std::u16string(c.code)) << TextToUtf8(c.start);
  }
  // A character that is no digit and an hour of one digit both give no code; the text is read at
  // fixed positions.
  EXPECT_EQ(EventCode(u"2024/05/0x 05:00", 101), std::nullopt);
  EXPECT_EQ(EventCode(u"2024/05/01 5:00", 101), std::nullopt);
}

// One station's store with everything it needs: a fresh database, a screen that records, and batch
// fields that a test may change between calls.
class StoreStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateGuideDb(file);
    settings.database_directory = Utf8ToText(dir.path().string() + "/");
    settings.database_password = "pw5678";
    // Today and the target date are the same day and the cutoff lies two days earlier, so setting
    // mdbment to del is all a test needs to bring about the purge.
    batch.today = DateTime{2024, 5, 1};
    batch.purge_cutoff = DateTime{2024, 4, 29};
    batch.target_date = DateTime{2024, 5, 1};
    // Without a running screen the store treats the batch as cancelled and writes nothing.
    screen.running = true;
  }

  void AddRow(std::u16string_view start, std::u16string_view end, std::u16string_view genre,
              std::u16string_view title, std::u16string_view summary) {
    // The row is stamped with the batch's target date at this moment, so NewDay has to come before
    // the rows of another day.
    entries.Append(MakeEntryRow(FormatDate(batch.target_date), start, end, genre, title, summary));
  }

  void Store(std::u16string_view code = u"0101", std::u16string_view name = u"テスト局") {
    // The context is built at each call from the current settings and batch, so changes between
    // two calls take effect.
    StoreContext ctx{screen, engine, charset, settings, batch, counter};
    StoreStation(ctx, entries, code, name);
  }

  // A new batch of rows for the next call, as the batch driver leaves the entry rows.
  void NewDay(std::u16string_view target_date) {
    // The store leaves the entry rows in place; without clearing them the previous day's rows
    // would be stored again under the new date.
    entries.Clear();
    batch.target_date = ParseDateText(target_date).value();
  }

  Rows Stations() {
    return RawDb(file).Rows(
        "SELECT station_code, station_name, start_date, link_station_code FROM station "
        "ORDER BY station_code, start_date");
  }
  Rows Events() {
    // Sorted by start and then code, so the expected rows do not depend on the order of insertion.
    return RawDb(file).Rows(
        "SELECT station_code, event_code, start_date, event_stime, event_content FROM event "
        "ORDER BY station_code, event_stime, event_code");
  }
  std::vector<std::u16string> LogLines() { return screen.log; }
  std::vector<std::u16string> LinesWith(std::u16string_view part) {
    std::vector<std::u16string> found;
    for (const std::u16string& line : LogLines()) {
      if (line.find(part) != std::u16string::npos) found.push_back(line);
    }
    return found;
  }

  TempDir dir;
  std::filesystem::path file = dir / "mAgicTV5.mdb";
  testing::RecordingScreen screen;
  EntryList entries;
  PlatformCharset charset;
  SqliteEngine engine{100};
  Settings settings;
  BatchFields batch;
  // Starts away from 0 so that a reset by the store can be seen.
  int16_t counter = 5;
};

// With titlx at 1 the title is joined with the summary by a full-width space, and the suffix comes
// last. An empty summary adds no space and is stored as NULL; an empty title leaves the space in
// front. The programme at 01:30 the next morning still belongs to the day of May 1, as start_date
// shows.
TEST_F(StoreStationTest, WritesTheStationAndOneEventPerRow) {
  settings.titlx = 1;
  settings.title_suffix = u"[再]";
  AddRow(u"2024/05/01 05:00", u"2024/05/01 05:30", u"L1", u"朝のニュース", u"全国の話題");
  AddRow(u"2024/05/01 23:30", u"2024/05/02 00:30", u"Lz", u"深夜映画", u"");
  AddRow(u"2024/05/02 01:30", u"2024/05/02 02:00", u"J*", u"", u"要約だけ\tタブも");
  const std::vector<std::u16string> rows_before = entries.rows();
  Store();

  EXPECT_EQ(RawDb(file).Rows("SELECT *, typeof(start_date) FROM station"),
            (Rows{{"0101", "テスト局", "2024-05-01 00:00:00", "0101", "0", "1", "text"}}));
  // Columns the import does not write keep the table's defaults.
  EXPECT_EQ(
      RawDb(file).Rows("SELECT * FROM event ORDER BY event_stime"),
      (Rows{{"0101", "1B75665000000", "000000000000", "2024-05-01 00:00:00", "2024-05-01 05:00:00",
             "2024-05-01 05:30:00", "朝のニュース　全国の話題[再]", "全国の話題", "L1", "0", ""},
            {"0101", "1B98165000000", "000000000000", "2024-05-01 00:00:00", "2024-05-01 23:30:00",
             "2024-05-02 00:30:00", "深夜映画[再]", "<NULL>", "Lz", "0", ""},
            {"0101", "1B9BD65000000", "000000000000", "2024-05-01 00:00:00", "2024-05-02 01:30:00",
             "2024-05-02 02:00:00", "　要約だけ\tタブも[再]", "要約だけ\tタブも", "J*", "0", ""}}));
  // Asks for the types, since a text column holding the word for NULL would look the same in the
  // dump above.
  EXPECT_EQ(RawDb(file).Rows("SELECT typeof(event_stime), typeof(event_column) FROM event "
                             "WHERE key_code = 'Lz'"),
            (Rows{{"text", "null"}}));

  EXPECT_EQ(screen.status, u"変換登録中");
  EXPECT_FALSE(screen.storing);
  // The progress display must end at its maximum, whatever number of steps it took.
  EXPECT_EQ(screen.page_value, screen.page_max);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(entries.rows(), rows_before);  // the batch driver still reads them
}

// The suffix is added in either mode; only the joining of the summary depends on titlx being 1.
TEST_F(StoreStationTest, SummaryStaysOutOfTheTitleWithoutTitlxOne) {
  settings.titlx = 2;
  settings.title_suffix = u"★";
  AddRow(u"2024/05/01 05:00", u"2024/05/01 05:30", u"L1", u"朝のニュース", u"全国の話題");
  Store();
  EXPECT_EQ(RawDb(file).Rows("SELECT event_content, event_column FROM event"),
            (Rows{{"朝のニュース★", "全国の話題"}}));
}

// The store wraps an overlong title and writes the result back into the entry row, so the expected
// title and summary are read from there after the call. The first check makes sure that wrapping
// took place, as the comparison would otherwise prove nothing.
TEST_F(StoreStationTest, LongTitleIsStoredAsWrapped) {
  settings.titlx = 2;
  const std::u16string title(70, u'長');  // 140 bytes of code page 932
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", title, u"");
  Store();
  const std::u16string row = entries[0];
  const EntryFields wrapped = SplitEntryRow(row);
  ASSERT_NE(wrapped.title, title);
  EXPECT_EQ(wrapped.end, u"2024/05/01 06:00");
  EXPECT_EQ(RawDb(file).Rows("SELECT event_content, event_column FROM event"),
            (Rows{{TextToUtf8(wrapped.title), TextToUtf8(wrapped.summary)}}));
}

// Replacement goes by station code and date together. The day after and the other station keep
// their rows, while both old programmes of the replaced day go although the new import brings just
// one.
TEST_F(StoreStationTest, SecondImportReplacesOnlyThatStationAndDate) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"一回目A", u"");
  AddRow(u"2024/05/01 06:00", u"2024/05/01 07:00", u"L1", u"一回目B", u"");
  Store(u"0101");
  // The same entry rows serve a second station. Its event codes differ in the station part (CA for
  // 202 against 65 for 101), so equal start times do not collide.
  Store(u"0202", u"別の局");
  NewDay(u"2024/05/02");
  AddRow(u"2024/05/02 05:00", u"2024/05/02 06:00", u"L1", u"翌日", u"");
  Store(u"0101");

  NewDay(u"2024/05/01");
  AddRow(u"2024/05/01 05:30", u"2024/05/01 06:30", u"L2", u"二回目", u"");
  Store(u"0101", u"改名した局");

  EXPECT_EQ(Stations(), (Rows{{"0101", "改名した局", "2024-05-01 00:00:00", "0101"},
                              {"0101", "テスト局", "2024-05-02 00:00:00", "0101"},
                              {"0202", "別の局", "2024-05-01 00:00:00", "0202"}}));
  EXPECT_EQ(
      Events(),
      (Rows{{"0101", "1B76565000000", "2024-05-01 00:00:00", "2024-05-01 05:30:00", "二回目"},
            {"0101", "1BA2665000000", "2024-05-02 00:00:00", "2024-05-02 05:00:00", "翌日"},
            {"0202", "1B756CA000000", "2024-05-01 00:00:00", "2024-05-01 05:00:00", "一回目A"},
            {"0202", "1B774CA000000", "2024-05-01 00:00:00", "2024-05-01 06:00:00", "一回目B"}}));
}

// The word must match del in its exact case and the target date must be today. Rows on the cutoff
// day stay, and one of April 28 at 23:59:59 goes.
TEST_F(StoreStationTest, PurgeOnlyForDelOnTodayAndOnlyBeforeTheCutoff) {
  struct Case {
    const char16_t* mdbment;
    const char16_t* target_date;
    bool purged;
  };
  const Case cases[] = {{u"del", u"2024/05/01", true},
                        {u"Del", u"2024/05/01", false},
                        {u"del", u"2024/05/02", false},
                        {u"", u"2024/05/01", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.mdbment) + " " + TextToUtf8(c.target_date));
    // Each case starts from a new file, since the rows left by a purge would change the next one.
    std::filesystem::remove(file);
    CreateGuideDb(file);
    // Rows of another station, and of the recording application itself, around the cutoff.
    RawDb(file).Exec(
        "INSERT INTO station (station_code, station_name, start_date) VALUES "
        "('0202', 'old', '2024-04-28 00:00:00'), ('0202', 'cutoff', '2024-04-29 00:00:00'),"
        "('9000', 'own', '2024-04-28 23:59:59');"
        "INSERT INTO event (station_code, event_code, start_date, event_stime) VALUES "
        "('0202', 'a', '2024-04-28 00:00:00', '2024-04-29 01:00:00'),"
        "('0202', 'b', '2024-04-29 00:00:00', '2024-04-29 05:00:00');");
    settings.mdbment = c.mdbment;
    NewDay(c.target_date);
    AddRow(std::u16string(c.target_date) + u" 05:00", std::u16string(c.target_date) + u" 06:00",
           u"L1", u"新", u"");
    Store();
    const Rows stations = RawDb(file).Rows("SELECT station_name FROM station ORDER BY rowid");
    const Rows events = RawDb(file).Rows("SELECT event_code FROM event ORDER BY rowid");
    // Event a starts on April 29 by event_stime but belongs to April 28 by start_date, and it is
    // purged: start_date decides. The purge reaches rows of stations that are not being imported.
    if (c.purged) {
      EXPECT_EQ(stations, (Rows{{"cutoff"}, {"テスト局"}}));
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0], (std::vector<std::string>{"b"}));
    } else {
      EXPECT_EQ(stations, (Rows{{"old"}, {"cutoff"}, {"own"}, {"テスト局"}}));
      EXPECT_EQ(events.size(), 3u);
    }
  }
}

// An empty import must not be taken for a day without programmes, which would delete the stored
// ones. The counter keeps its 7, unlike in a store that goes through.
TEST_F(StoreStationTest, NoRowsLogsAndLeavesEverythingAlone) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"前回", u"");
  Store();
  const Rows before = Events();
  entries.Clear();
  counter = 7;
  const size_t lines = LogLines().size();
  Store();
  EXPECT_EQ(Events(), before);
  EXPECT_EQ(Stations().size(), 1u);
  EXPECT_EQ(counter, 7);
  EXPECT_FALSE(screen.storing);
  ASSERT_EQ(LogLines().size(), lines + 1);
  EXPECT_EQ(LogLines().back(), u"追加するデータが無いので Exit");
  // The database is not even opened.
  settings.database_directory = Utf8ToText((dir / "missing").string() + "/");
  EXPECT_NO_THROW(Store());
}

// A cancelled store differs from one without rows: the counter goes to 0 and the storing flag is
// still set when the call returns.
TEST_F(StoreStationTest, CancelledBatchWritesNothing) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"前回", u"");
  Store();
  const Rows before = Events();
  entries.Clear();
  AddRow(u"2024/05/01 07:00", u"2024/05/01 08:00", u"L1", u"今回", u"");
  screen.running = false;
  counter = 3;
  Store();
  EXPECT_EQ(Events(), before);
  EXPECT_EQ(counter, 0);
  EXPECT_TRUE(screen.storing);
}

// The starts 05:00 and 05:01 give the same event code, so the second row is left out and the first
// one stays. The shifted row has an hour of one digit, which makes its times unreadable; it is
// logged with its full text. Neither stops the programme at 07:00.
TEST_F(StoreStationTest, RowsThatCannotBeStoredAreLeftOutAndTheRestWritten) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 05:01", u"L1", u"五時", u"");
  AddRow(u"2024/05/01 05:01", u"2024/05/01 06:00", u"L1", u"同じ番組コード", u"");
  // A replacement rule that changed the fixed columns' length.
  const std::u16string shifted = u"2024/05/01 2024/05/01 6:00 2024/05/01 07:00 L1 ずれた行\t";
  entries.Append(shifted);
  AddRow(u"2024/05/01 07:00", u"2024/05/01 08:00", u"L1", u"七時", u"");
  Store();
  EXPECT_EQ(
      Events(),
      (Rows{{"0101", "1B75665000000", "2024-05-01 00:00:00", "2024-05-01 05:00:00", "五時"},
            {"0101", "1B79265000000", "2024-05-01 00:00:00", "2024-05-01 07:00:00", "七時"}}));
  EXPECT_EQ(LinesWith(u"日時が読めない行"),
            (std::vector<std::u16string>{u"日時が読めない行は登録しません " + shifted}));
  EXPECT_FALSE(screen.storing);
}

// The event code needs the station as a number, so a code with a letter is turned away early. The
// missing folder shows that no attempt is made to open the database.
TEST_F(StoreStationTest, StationCodeThatIsNoNumberIsSkippedBeforeOpening) {
  settings.database_directory = Utf8ToText((dir / "missing").string() + "/");
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"番組", u"");
  EXPECT_NO_THROW(Store(u"01A1", u"変な局"));
  EXPECT_EQ(LinesWith(u"01A1").size(), 1u);
  EXPECT_FALSE(screen.storing);
}

// Moves the failure one call further in each round until a round succeeds, so every call of the
// store fails once. After each failure both tables must look as they did before, the purged
// station included.
TEST_F(StoreStationTest, AFailureAnywhereLeavesThePreviousRows) {
  settings.mdbment = u"del";
  auto seed = [&] {
    std::filesystem::remove(file);
    CreateGuideDb(file);
    RawDb(file).Exec(
        "INSERT INTO station (station_code, station_name, start_date) VALUES "
        "('0101', 'テスト局', '2024-05-01 00:00:00'), ('0202', 'old', '2024-04-01 00:00:00');"
        "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
        "('0101', 'x1', '2024-05-01 00:00:00', '旧1'), ('0101', 'x2', '2024-05-01 00:00:00', "
        "'旧2'), ('0202', 'y', '2024-04-01 00:00:00', 'old');");
    entries.Clear();
    AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"新1", u"");
    AddRow(u"2024/05/01 06:00", u"2024/05/01 07:00", u"L1", u"新2", u"");
    AddRow(u"2024/05/01 07:00", u"2024/05/01 08:00", u"L1", u"新3", u"");
  };
  auto snapshot = [&] {
    return std::make_pair(RawDb(file).Rows("SELECT * FROM station ORDER BY rowid"),
                          RawDb(file).Rows("SELECT * FROM event ORDER BY rowid"));
  };
  seed();
  const auto old_rows = snapshot();
  FailingEngine failing(engine);
  int failures = 0;
  for (failing.fail_at = 1; failing.fail_at < 50; ++failing.fail_at) {
    // Seeded anew in each round and the call count set back, so that fail_at always counts from
    // the opening.
    seed();
    failing.calls = 0;
    StoreContext ctx{screen, failing, charset, settings, batch, counter};
    try {
      StoreStation(ctx, entries, u"0101", u"テスト局");
    } catch (const DatabaseError&) {
      ++failures;
      EXPECT_EQ(snapshot(), old_rows) << "failure at call " << failing.fail_at;
      continue;
    }
    // Reached when no call failed any more; the rows checked below are those of this successful
    // round.
    break;
  }
  // Open, begin, purge (2), the two tables' deletions made and run (4), station, three events,
  // commit.
  EXPECT_EQ(failures, 13);
  EXPECT_EQ(RawDb(file).Rows("SELECT event_content FROM event ORDER BY rowid"),
            (Rows{{"新1"}, {"新2"}, {"新3"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT station_name FROM station"), (Rows{{"テスト局"}}));
}

// The other connection holds the write lock without changing anything. The rows are compared after
// its rollback, and the storing flag stays set because the exception leaves the store before its
// end.
TEST_F(StoreStationTest, DatabaseLockedByAnotherProgramThrowsAndKeepsRows) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"前回", u"");
  Store();
  const Rows before = Events();
  RawDb other(file);
  other.Exec("BEGIN IMMEDIATE");
  try {
    Store();
    FAIL() << "no DatabaseError";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(screen.storing);
  other.Exec("ROLLBACK");
  EXPECT_EQ(Events(), before);
}

// The message is compared whole, so its wording, the path and the reason are all fixed here. The
// password is in the settings but must not appear.
TEST_F(StoreStationTest, DatabaseThatCannotBeOpenedThrowsWithPathAndReason) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"番組", u"");
  const std::string not_a_database(2048, 'J');
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(file); }, "unable to open database file"},
      {"not a database", [&] { WriteFile(file, not_a_database); }, "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    try {
      Store();
      ADD_FAILURE() << "no DatabaseError";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()),
                "番組表の D/B を使えません guide database " + file.string() + ": " + c.reason);
      EXPECT_EQ(std::string(e.what()).find(settings.database_password), std::string::npos);
    }
  }
  EXPECT_EQ(ReadFile(file), not_a_database);
}

TEST_F(StoreStationTest, WriteProtectedDatabaseThrowsAndKeepsRows) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"前回", u"");
  Store();
  const Rows before = Events();
  entries.Clear();
  AddRow(u"2024/05/01 07:00", u"2024/05/01 08:00", u"L1", u"今回", u"");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  // The outcome comes back as a number: 10 if nothing was thrown, 11 for another message, 0 for
  // the expected one.
  const int status = RunAsUnprivileged([&] {
    try {
      Store();
      return 10;
    } catch (const DatabaseError& e) {
      return std::string(e.what()).find(file.string() + ": attempt to write a readonly database") !=
                     std::string::npos
                 ? 0
                 : 11;
    }
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Events(), before);
}

// A day of several stations written as the batch writes it.
class StationDaysTest : public StoreStationTest {
 protected:
  // The base fixture sets up first; del is then added so that the prepared days carry the purge of
  // older rows.
  void SetUp() override {
    StoreStationTest::SetUp();
    settings.mdbment = u"del";
  }

  // Old rows of the day for 0101, 0202 and 0303, an old day of 0404 that the purge removes, and
  // a day of 0505 that nobody touches.
  void Seed() {
    // Drops both indexes of event, so the old rows have to be found and deleted without them. The
    // rows named 旧 are the ones an import replaces or purges, those named 他 must outlast every
    // test.
    std::filesystem::remove(file);
    CreateGuideDb(file);
    RawDb(file).Exec(
        "DROP INDEX event_by_station_date; DROP INDEX event_by_date;"
        "INSERT INTO station (station_code, station_name, start_date) VALUES "
        "('0101', '旧', '2024-05-01 00:00:00'), ('0202', '旧', '2024-05-01 00:00:00'), "
        "('0303', '旧', '2024-05-01 00:00:00'), ('0404', '旧', '2024-04-01 00:00:00'), "
        "('0505', '他', '2024-05-01 00:00:00');"
        "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
        "('0101', 'a1', '2024-05-01 00:00:00', '旧'), ('0101', 'a2', '2024-05-01 00:00:00', '旧'),"
        "('0202', 'b1', '2024-05-01 00:00:00', '旧'), ('0303', 'c1', '2024-05-01 00:00:00', '旧'),"
        "('0101', 'a0', '2024-04-30 00:00:00', '前日'), ('0404', 'd1', '2024-04-01 00:00:00', "
        "'旧'),"
        "('0505', 'e1', '2024-05-01 00:00:00', '他');");
  }

  // The prepared days of 0101, 0202 and 0303 (two, three and one programmes).
  std::vector<StationDay> Days() {
    // Only prepares: each station gets its entry rows, one programme an hour from 10:00, and the
    // resulting StationDay is collected. Writing is left to the caller.
    std::vector<StationDay> days;
    const std::pair<const char16_t*, int> stations[] = {{u"0101", 2}, {u"0202", 3}, {u"0303", 1}};
    for (const auto& [code, programmes] : stations) {
      entries.Clear();
      for (int p = 0; p < programmes; ++p) {
        const std::u16string hour = Decimal(10 + p);
        AddRow(u"2024/05/01 " + hour + u":00", u"2024/05/01 " + hour + u":30", u"L1",
               std::u16string(u"新") + code, u"");
      }
      StoreResult unused;
      StoreContext ctx{screen, engine, charset, settings, batch, counter};
      std::optional<StationDay> day = PrepareStation(ctx, entries, code, u"新局", unused);
      EXPECT_TRUE(day.has_value());
      if (day) days.push_back(std::move(*day));
    }
    return days;
  }

  // Each station's day of both tables, as the rows stand.
  std::map<std::string, Rows> ByStationDay() {
    // The key is the code and the date, such as 0101|2024-05-01 00:00:00, and the value holds the
    // station row together with the events. One comparison thus shows whether a station's day is
    // wholly old, wholly new or mixed.
    std::map<std::string, Rows> out;
    for (const auto& row : RawDb(file).Rows(
             "SELECT station_code, start_date, 'station', station_name FROM station UNION ALL "
             "SELECT station_code, start_date, event_code, event_content FROM event ORDER BY 1, 2, "
             "3")) {
      out[row[0] + "|" + row[1]].push_back(row);
    }
    return out;
  }
};

// Writing stations together is a faster path that must not differ in its result, so the
// station-by-station run supplies the expected state.
TEST_F(StationDaysTest, WriteOfADayEqualsWritingItsStationsOneByOne) {
  // Station by station, as StoreStation writes them.
  Seed();
  for (StationDay& day : Days()) {
    std::vector<StationDay> one;
    one.push_back(day);
    auto db = engine.Open(file, "");
    WriteStationDays(*db, one);
  }
  const auto one_by_one = ByStationDay();
  Seed();
  std::vector<StationDay> days = Days();
  {
    auto db = engine.Open(file, "");
    WriteStationDays(*db, days);
  }
  EXPECT_EQ(ByStationDay(), one_by_one);
  EXPECT_FALSE(one_by_one.contains("0404|2024-04-01 00:00:00"));  // purged
  // The station row and the event e1, neither of which belongs to an imported station.
  EXPECT_EQ(one_by_one.at("0505|2024-05-01 00:00:00").size(), 2u);
  EXPECT_EQ(one_by_one.at("0101|2024-04-30 00:00:00").size(), 1u);
  for (const StationDay& day : days) {
    EXPECT_TRUE(day.result.written);
    EXPECT_EQ(day.result.rows_stored, day.result.rows);
  }

  // A station listed twice in a day: its second rows replace its first, as one by one; a
  // programme with an event code already written is refused and counted as left out.
  Seed();
  days = Days();
  // The first station again with its last programme taken off: if the second writing did not
  // replace the first, two programmes would remain instead of one.
  days.push_back(days.front());
  days.back().events.pop_back();
  days.push_back(days[1]);
  days.back().code = u"202";  // the same station number: every event code is taken
  {
    auto db = engine.Open(file, "");
    WriteStationDays(*db, days);
  }
  const auto together = ByStationDay();
  Seed();
  // Goes over a copy, so that the results in days are still those of the joint writing when they
  // are checked below.
  for (StationDay& day : std::vector<StationDay>(days)) {
    std::vector<StationDay> one{day};
    auto db = engine.Open(file, "");
    WriteStationDays(*db, one);
  }
  EXPECT_EQ(together, ByStationDay());
  EXPECT_EQ(together.at("0101|2024-05-01 00:00:00").size(), 2u);  // the station row and one
  // The code 202 is another station to the table but the same number in the event codes, so all
  // three of its programmes clash with those of 0202.
  EXPECT_EQ(days.back().result.rows_stored, 0);
  EXPECT_EQ(days.back().result.rows_left_out(), 3);
}

TEST_F(StationDaysTest, ADayTheTableRefusesWholeKeepsItsOldRows) {
  struct Case {
    const char* name;
    const char* change;             // what the table's owner did to it
    // The expectation is per station: those named here keep their old day, the rest get the new
    // one in the same run.
    std::set<std::string> refused;  // the stations whose day keeps its old rows
    const char* reason;             // in the engine's words
  };
  const Case cases[] = {
      {"a trigger refuses one station's programmes",
       "CREATE TRIGGER no_0202 BEFORE INSERT ON event WHEN NEW.station_code = '0202' "
       "BEGIN SELECT RAISE(ABORT, 'no programmes for 0202'); END;",
       {"0202"},
       "no programmes for 0202"},
      {"an extra NOT NULL column refuses every programme",
       "CREATE TABLE event_new (station_code TEXT NOT NULL, event_code TEXT NOT NULL UNIQUE, "
       "event_code2 TEXT, start_date DATETIME NOT NULL, event_stime DATETIME, event_etime "
       "DATETIME, event_content TEXT, event_column TEXT, key_code TEXT, extra TEXT NOT NULL);"
       "INSERT INTO event_new SELECT station_code, event_code, event_code2, start_date, "
       "event_stime, event_etime, event_content, event_column, key_code, 'x' FROM event;"
       "DROP TABLE event; ALTER TABLE event_new RENAME TO event;",
       {"0101", "0202", "0303"},
       "NOT NULL constraint failed: event.extra"},
      {"a trigger refuses a station row",
       "CREATE TRIGGER no_0303 BEFORE INSERT ON station WHEN NEW.station_code = '0303' "
       "BEGIN SELECT RAISE(ABORT, 'station 0303 is closed'); END;",
       {"0303"},
       "station 0303 is closed"},
  };
  Seed();
  // Two reference states are taken before any change to the tables: the old days, and the new days
  // as a write without refusals leaves them.
  const auto old_days = ByStationDay();
  {
    std::vector<StationDay> days = Days();
    auto db = engine.Open(file, "");
    WriteStationDays(*db, days);
  }
  const auto new_days = ByStationDay();
  testing::AccessSqlGuard guard(engine);
  enum class Shape { kTogether, kOneByOne, kAccess };
  for (const Case& c : cases) {
    // Written together in one transaction with savepoints, one station at a time, and in the
    // Access driver's shape: a transaction per station, through the Access SQL guard.
    for (const Shape shape : {Shape::kTogether, Shape::kOneByOne, Shape::kAccess}) {
      const bool together = shape != Shape::kOneByOne;
      SCOPED_TRACE(std::string(c.name) + (shape == Shape::kTogether   ? ", together"
                                          : shape == Shape::kOneByOne ? ", one by one"
                                                                      : ", Access shape"));
      Seed();
      RawDb(file).Exec(c.change);
      std::vector<StationDay> days = Days();
      // The cast gives both branches the common base type, so that the conditional can choose
      // between the guard and the engine.
      auto db =
          (shape == Shape::kAccess ? static_cast<DatabaseEngine&>(guard) : engine).Open(file, "");
      // The guard's connection answers that it has no savepoints, which is what sends the writer
      // down the path with a transaction per station.
      EXPECT_EQ(db->HasSavepoints(), shape != Shape::kAccess);
      if (together) {
        WriteStationDays(*db, days);
      } else {
        for (StationDay& day : days) {
          std::vector<StationDay> one{day};
          WriteStationDays(*db, one);
          // The writer records its result in the copy it was given, so it is brought back for the
          // checks that follow.
          day = one.front();
        }
      }
      const auto got = ByStationDay();
      for (const StationDay& day : days) {
        const std::string code = TextToUtf8(day.code);
        const std::string key = code + "|2024-05-01 00:00:00";
        const bool refused = c.refused.contains(code);
        // A refused station keeps its old station row too, even where only a programme was
        // refused: the two tables are undone together.
        EXPECT_EQ(got.at(key), (refused ? old_days : new_days).at(key)) << code;
        EXPECT_EQ(day.result.written, !refused) << code;
        EXPECT_EQ(day.result.refusal.has_value(), refused) << code;
        if (refused) {
          // The table's own words are passed on unchanged, so that the log can show the reason.
          EXPECT_EQ(day.result.refusal.value_or(""), c.reason) << code;
        }
        EXPECT_EQ(day.result.rows_stored, refused ? 0 : day.result.rows) << code;
      }
      // The other stations and the purge of older days are untouched by a refusal.
      EXPECT_EQ(got.at("0505|2024-05-01 00:00:00"), old_days.at("0505|2024-05-01 00:00:00"));
      // The purge stands although a station was refused, even when every station was.
      EXPECT_FALSE(got.contains("0404|2024-04-01 00:00:00"));
    }
  }
}

// The log line names the station, the day and the reason. The old station name is kept along with
// the old programme, since the refusal undoes the whole day.
TEST_F(StoreStationTest, ARefusedDayIsLoggedWithStationDayAndReason) {
  RawDb(file).Exec(
      "INSERT INTO station (station_code, station_name, start_date) VALUES "
      "('0101', '旧', '2024-05-01 00:00:00');"
      "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
      "('0101', 'a1', '2024-05-01 00:00:00', '旧');"
      "CREATE TRIGGER refuse BEFORE INSERT ON event BEGIN SELECT RAISE(ABORT, '検証規則'); END;");
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"新", u"");
  Store();
  EXPECT_EQ(LogLines().back(),
            u"局 0101 テスト局 の 2024/05/01 の番組はデータベースが受け付けないため、前の番組の"
            u"ままにします: 検証規則");
  EXPECT_EQ(RawDb(file).Rows("SELECT event_content FROM event"), (Rows{{"旧"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT station_name FROM station"), (Rows{{"旧"}}));
}

// A failure here is a database error and not a refusal, so it ends the writing with an exception.
// The stations finished before it stay written, the one at work is undone and the later ones are
// not begun.
TEST_F(StationDaysTest, AFailureAtAnyCallKeepsTheStationsBeforeItAndNoStationHalfWritten) {
  Seed();
  const auto old_days = ByStationDay();
  {
    std::vector<StationDay> days = Days();
    auto db = engine.Open(file, "");
    WriteStationDays(*db, days);
  }
  const auto new_days = ByStationDay();
  const std::string station_day[] = {"0101|2024-05-01 00:00:00", "0202|2024-05-01 00:00:00",
                                     "0303|2024-05-01 00:00:00"};

  // The engine's own shape, then the plain one of the Access driver.
  struct Shape {
    // Whether the connection offers savepoints, and how many calls after the opening the writing
    // then makes.
    bool savepoints;
    int calls;
  };
  const Shape shapes[] = {
      // Begin, purge (2), the day's rows of both tables found (2), then per station a
      // savepoint, its old rows deleted (2), the station row, its events and the release
      // (0101: 1 + 2 + 1 + 2 + 1, 0202: 1 + 2 + 1 + 3 + 1, 0303: 1 + 2 + 1 + 1 + 1), the commit.
      {true, 1 + 2 + 2 + 7 + 8 + 6 + 1},
      // Per station a transaction: begin, the purge in the first one (2), its old rows deleted
      // (2), the station row, its events, the commit (0101: 1 + 2 + 2 + 1 + 2 + 1, 0202:
      // 1 + 2 + 1 + 3 + 1, 0303: 1 + 2 + 1 + 1 + 1).
      {false, 9 + 8 + 6},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.savepoints ? "savepoints" : "a transaction per station");
    // The plain shape through the guard: the statements the Access driver would get.
    testing::AccessSqlGuard guard(engine);
    FailingEngine failing(shape.savepoints ? static_cast<DatabaseEngine&>(engine) : guard);
    failing.savepoints = shape.savepoints;
    std::set<int> kept_counts;
    int failures = 0;
    // Starts at 2 because call 1 is the opening, which lies outside the try block. The loop ends
    // at the first round in which nothing fails.
    for (failing.fail_at = 2; failing.fail_at < 100; ++failing.fail_at) {
      SCOPED_TRACE("failure at call " + std::to_string(failing.fail_at));
      Seed();
      std::vector<StationDay> days = Days();
      failing.calls = 0;
      auto db = failing.Open(file, "");  // call 1
      try {
        WriteStationDays(*db, days);
      } catch (const DatabaseError&) {
        ++failures;
        // A prefix of the stations is new, marked written; the rest is old.
        const auto got = ByStationDay();
        // Counts the stations from the front whose day is already the new one; the checks below
        // require all others to be old.
        int kept = 0;
        while (kept < 3 && got.at(station_day[kept]) == new_days.at(station_day[kept])) ++kept;
        kept_counts.insert(kept);
        for (int k = 0; k < 3; ++k) {
          // The results must agree with the database: a station is marked written exactly when its
          // rows were kept.
          EXPECT_EQ(days[static_cast<size_t>(k)].result.written, k < kept) << k;
          if (k >= kept) {
            EXPECT_EQ(got.at(station_day[k]), old_days.at(station_day[k])) << k;
          }
        }
        EXPECT_EQ(got.at("0505|2024-05-01 00:00:00"), old_days.at("0505|2024-05-01 00:00:00"));
        // The purge shares its fate with the first station: the old day of 0404 is still there if
        // no station was kept, and gone otherwise.
        EXPECT_EQ(got.contains("0404|2024-04-01 00:00:00"), kept == 0);
        EXPECT_EQ(RawDb(file).Rows("PRAGMA integrity_check"), (Rows{{"ok"}}));
        // The connection is left without a transaction: the next write goes through.
        const int fail_at = std::exchange(failing.fail_at, -1);
        std::vector<StationDay> again = Days();
        WriteStationDays(*db, again);
        EXPECT_EQ(ByStationDay(), new_days);
        failing.fail_at = fail_at;
        continue;
      }
      break;
    }
    // One failure per call ties the counts given above to the statements really made.
    EXPECT_EQ(failures, shape.calls);
    EXPECT_EQ(ByStationDay(), new_days);
    // A failure came before the first station, inside each of the three, and at the end.
    EXPECT_EQ(kept_counts, (std::set<int>{0, 1, 2}));
  }
}

// Tries five limits from no growth at all up to half a megabyte, so that the space runs out at
// different points of the write.
TEST_F(StationDaysTest, ADiskThatFillsUpLeavesEveryStationsDayOld) {
  // Three stations of 150 programmes with long summaries: the day needs about 1 MB more.
  std::vector<StationDay> days = Days();
  for (StationDay& day : days) {
    const std::vector<DbValue> first = day.events.front();
    day.events.clear();
    for (int p = 0; p < 150; ++p) {
      std::vector<DbValue> values = first;
      // The programme's number is appended to the event code, as the codes must differ for all 150
      // to be stored.
      values[1] = std::get<std::u16string>(first[1]) + Decimal(p);
      // Position 7 of an event's values is the summary.
      values[7] = std::u16string(2000, u'話');
      day.events.push_back(values);
    }
    // The count has to follow the events that were put in by hand.
    day.result.rows = 150;
  }
  int full = 0;
  for (const uintmax_t more : {0u, 8192u, 65536u, 262144u, 524288u}) {
    SCOPED_TRACE(more);
    Seed();
    const auto old_days = ByStationDay();
    const uintmax_t limit = std::filesystem::file_size(file) + more;
    // The limit applies to a whole process and could not be lifted again, so the write runs in a
    // child and the test goes on without it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Every file of the process stops growing at the limit, as on a full disk.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &size);
      try {
        // The child opens its own engine and connection, since an SQLite connection must not be
        // carried over a fork.
        SqliteEngine child_engine{100};
        auto db = child_engine.Open(file, "");
        std::vector<StationDay> mine = days;
        WriteStationDays(*db, mine);
      } catch (const DatabaseError& e) {
        const std::string what = e.what();
        // A file past RLIMIT_FSIZE fails its write with EFBIG, which SQLite reports as an I/O
        // error; a full file system gives ENOSPC, "disk is full".
        const bool no_room = what.find("disk is full") != std::string::npos ||
                             what.find("disk I/O error") != std::string::npos;
        // Leaves without running destructors, which in the child would otherwise clean up the
        // folder that the parent still needs. The code is 1 for lack of room and 2 for another
        // error.
        _exit(no_room ? 1 : 2);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 1) << "the day fitted, or another failure than a full disk";
    ++full;
    // Opening the file here lets SQLite roll back what the child left unfinished, after which the
    // database must be sound and unchanged.
    EXPECT_EQ(RawDb(file).Rows("PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(ByStationDay(), old_days);
  }
  EXPECT_EQ(full, 5);
}

// The time of the wait is simulated: looks counts the readings of the clock, and each one adds 100
// ms. The lock is released at the twelfth, 1.1 s after the first.
TEST_F(StoreStationTest, ALockHeldAMomentIsWaitedForAndLoggedOnce) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"番組", u"");
  SqliteEngine patient;  // the default wait
  // The wait's clock goes 100 ms on at each look, to 1.5 s; the lock goes after 1.1 s of it.
  std::atomic<int> looks{0};
  patient.SetLockWaitClock([&looks] {
    return std::chrono::steady_clock::time_point{} +
           std::chrono::milliseconds(100) * std::min(++looks, 15);
  });
  StoreResult unused;
  StoreContext ctx{screen, patient, charset, settings, batch, counter};
  std::vector<StationDay> days;
  // Prepared before the lock is taken, so that the lines counted from here on come from the
  // writing alone.
  days.push_back(*PrepareStation(ctx, entries, u"0101", u"局", unused));
  const size_t lines = LogLines().size();

  std::atomic<bool> locked{false};
  std::thread other([&] {
    RawDb db(file);
    db.Exec("BEGIN IMMEDIATE; INSERT INTO autores (keyword1) VALUES ('予約');");
    locked = true;
    testing::WaitUntil([&looks] { return looks >= 12; });
    db.Exec("COMMIT");
  });
  // The writing may start only when the lock is really held, or there would be nothing to wait
  // for.
  ASSERT_TRUE(testing::WaitUntil([&locked] { return locked.load(); }));
  {
    GuideConnection guide(patient, file, "", screen);
    EXPECT_NO_THROW(WriteStationDays(guide.Get(), days));
  }
  // Joined before the rows are read, so that the other program's commit is complete.
  other.join();
  EXPECT_GE(looks, 12);
  EXPECT_EQ(LogLines().size(), lines + 1);
  EXPECT_EQ(LogLines().back(), u"D/B が他のプログラムに使われているので、空くまで待っています");
  EXPECT_EQ(RawDb(file).Rows("SELECT event_content FROM event"), (Rows{{"番組"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT keyword1 FROM autores"), (Rows{{"予約"}}));
}

// The hook is called while the connection waits for the lock. In the first round it throws at its
// third call, and the exception must come out of the write with the old programme kept; in the
// second the lock is released at the fifth call and the write succeeds.
TEST_F(StoreStationTest, TheHostYieldsWhileALockIsWaitedForAndWhatItThrowsEndsTheWait) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"新", u"");
  RawDb(file).Exec(
      "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
      "('0101', 'a1', '2024-05-01 00:00:00', '旧');");
  SqliteEngine patient;  // the default wait
  StoreResult unused;
  StoreContext ctx{screen, patient, charset, settings, batch, counter};
  const StationDay day = *PrepareStation(ctx, entries, u"0101", u"局", unused);
  // The failing round comes first because it leaves the database as it was for the second.
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws);
    // Another program holds the database until the window has yielded five times (or the
    // window ends at its third yield).
    RawDb other(file);
    other.Exec("BEGIN IMMEDIATE; INSERT INTO autores (keyword1) VALUES ('予約');");
    bool held = true;
    int yields = 0;
    screen.SetYieldHook([&] {
      ++yields;
      if (throws && yields == 3) throw std::runtime_error("the window ended");
      if (yields == 5 && held) {
        other.Exec("COMMIT");
        held = false;
      }
    });
    // A fresh copy for each round, since the writer changes the days it is given.
    std::vector<StationDay> days{day};
    GuideConnection guide(patient, file, "", screen);
    if (throws) {
      EXPECT_THROW(WriteStationDays(guide.Get(), days), std::runtime_error);
      // No further yield after the throw: the wait ends at once instead of trying on.
      EXPECT_EQ(yields, 3);
      // The hook never came to its fifth call, so the other connection still holds its lock and
      // has to release it here.
      other.Exec("COMMIT");
      EXPECT_EQ(RawDb(file).Rows("SELECT event_content FROM event"), (Rows{{"旧"}}));
    } else {
      EXPECT_NO_THROW(WriteStationDays(guide.Get(), days));
      EXPECT_GE(yields, 5);
      EXPECT_EQ(RawDb(file).Rows("SELECT event_content FROM event"), (Rows{{"新"}}));
    }
    // The hook refers to variables of this round and must not outlive them.
    screen.SetYieldHook(nullptr);
  }
}

// An exclusive lock also keeps readers out, so it can meet the connection while opening or later
// at the first statement. Each round uses a new connection and must give one notice in either
// case.
TEST_F(StoreStationTest, AnExclusiveLockIsLoggedAsItIsWaitedForWhetherOpenOrNot) {
  AddRow(u"2024/05/01 05:00", u"2024/05/01 06:00", u"L1", u"番組", u"");
  SqliteEngine patient;  // the default wait
  StoreResult unused;
  StoreContext ctx{screen, patient, charset, settings, batch, counter};
  std::vector<StationDay> days;
  days.push_back(*PrepareStation(ctx, entries, u"0101", u"局", unused));

  for (const bool opened_first : {false, true}) {
    SCOPED_TRACE(opened_first ? "opened before the lock" : "opened under the lock");
    testing::NoticingScreen noticing;
    GuideConnection guide(patient, file, "", noticing);
    if (opened_first) guide.Get();
    {
      testing::LockHeldUntilLogged lock(file, noticing);
      EXPECT_NO_THROW(WriteStationDays(guide.Get(), days));
    }
    EXPECT_EQ(noticing.log, std::vector<std::u16string>{
                                u"D/B が他のプログラムに使われているので、空くまで待っています"});
  }
  EXPECT_EQ(RawDb(file).Rows("SELECT event_content FROM event"), (Rows{{"番組"}}));
  // One reservation from the lock's holder in each round; the import has not touched them.
  EXPECT_EQ(RawDb(file).Rows("SELECT keyword1 FROM autores"), (Rows{{"予約"}, {"予約"}}));
}

// The purge where Jet's lock limit holds: old days of several stations, one of them with more
// programmes on a day than a transaction may change. The stand-in refuses a transaction that
// changes more than 8 rows; the connection answers that bound.
class BoundedPurgeTest : public ::testing::Test {
 protected:
  // A small station day has 4 rows, so two of them fill a piece exactly; the large one with 13
  // rows does not fit and has to be split itself.
  static constexpr size_t kBound = 8;

  BoundedPurgeTest() {
    CreateGuideDb(file);
    std::string sql;
    // Four stations on three old days, three programmes each (4 rows a station's day); station
    // 0909 on one old day with 12 (13 rows); and a day at the cutoff that stays.
    for (const char* code : {"0101", "0102", "0103", "0104", "0909"}) {
      // Only 0909 begins on day 3, and on that day it has 12 programmes. Day 4 is the cutoff,
      // where each station has 3 programmes that must stay.
      const bool large = std::string(code) == "0909";
      for (int d = large ? 3 : 1; d <= 4; ++d) {
        const std::string date = "2024-04-0" + std::to_string(d) + " 00:00:00";
        sql +=
            std::string("INSERT INTO station (station_code, station_name, start_date) VALUES ('") +
            code + "', '旧', '" + date + "');";
        const int programmes = large && d == 3 ? 12 : 3;
        for (int p = 0; p < programmes; ++p) {
          sql += std::string(
                     "INSERT INTO event (station_code, event_code, start_date, "
                     "event_content) VALUES ('") +
                 code + "', '" + code + "-" + std::to_string(d) + "-" + std::to_string(p) + "', '" +
                 date + "', '旧');";
        }
      }
    }
    RawDb(file).Exec(sql);
  }

  // Today's day of one station, purging what lies before the cutoff.
  std::vector<StationDay> Today() {
    // The first day of a week from April 5, with two programmes. It comes with a purge before its
    // own date, which is moved to the 4th so that the rows of the cutoff day stay.
    std::vector<StationDay> days =
        testing::StationWeek(DateTime{2024, 4, 5}, {u"0101"}, u"新 ").front();
    days.front().purge_before = DateTime{2024, 4, 4};
    return days;
  }

  // Each station's day of both tables: "code|date" and its number of rows.
  std::map<std::string, int> RowsByStationDay() {
    std::map<std::string, int> out;
    for (const auto& row :
         RawDb(file).Rows("SELECT station_code, start_date FROM station UNION ALL "
                          "SELECT station_code, start_date FROM event")) {
      ++out[row[0] + "|" + row[1]];
    }
    return out;
  }

  TempDir dir;
  std::filesystem::path file = dir / "mAgicTV5.mdb";
  SqliteEngine engine{100};
  testing::AccessSqlGuard guard{engine};
};

TEST_F(BoundedPurgeTest, TheOldDaysGoInPiecesNoneOverTheBound) {
  testing::JetLockLimit jet(guard, kBound, kBound);
  std::vector<StationDay> days = Today();
  WriteStationDays(*jet.Open(file, ""), days);
  EXPECT_TRUE(days.front().result.written);
  // The days of the 4th with 4 rows each, and today's with its station row and two programmes.
  EXPECT_EQ(RowsByStationDay(), (std::map<std::string, int>{{"0101|2024-04-04 00:00:00", 4},
                                                            {"0102|2024-04-04 00:00:00", 4},
                                                            {"0103|2024-04-04 00:00:00", 4},
                                                            {"0104|2024-04-04 00:00:00", 4},
                                                            {"0909|2024-04-04 00:00:00", 4},
                                                            {"0101|2024-04-05 00:00:00", 3}}));
  // 12 station days of 4 rows two to a piece, 0909's 13 rows by code as 8 and 4 and then its
  // station row, the plain deletions of what is left (nothing), and today's station day.
  EXPECT_EQ(jet.transactions(), (std::vector<size_t>{8, 8, 8, 8, 8, 8, 8, 4, 1, 0, 3}));
  EXPECT_LE(jet.most_rows(), kBound);
  EXPECT_TRUE(guard.refusals().empty());
}

// Without pieces the purge is one transaction, which Jet refuses: the day is not written and
// nothing is lost.
TEST_F(BoundedPurgeTest, InOneTransactionTheStandInRefusesThePurgeAsJetWould) {
  const auto before = RowsByStationDay();
  // The connection answers 0, no bound, while the limit of 8 is still enforced. The purge of 61
  // rows is then tried in one transaction.
  testing::JetLockLimit jet(guard, 0, kBound);
  std::vector<StationDay> days = Today();
  try {
    WriteStationDays(*jet.Open(file, ""), days);
    ADD_FAILURE() << "the purge went through in one transaction";
  } catch (const DatabaseError& e) {
    // The message carries the name of Jet's setting for this limit.
    EXPECT_NE(std::string(e.what()).find("MaxLocksPerFile"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(days.front().result.written);
  EXPECT_EQ(RowsByStationDay(), before);
}

// A failure at any statement of the purge leaves every small station day whole or gone, writes
// nothing of today, and the next run finishes the purge.
TEST_F(BoundedPurgeTest, AFailureMidwayLeavesWholeDaysAndTheNextRunFinishes) {
  const auto before = RowsByStationDay();
  const std::filesystem::path pristine = dir / "pristine.mdb";
  std::filesystem::copy_file(file, pristine);
  size_t statements = 0;
  {
    testing::JetLockLimit counting(guard, kBound, kBound);
    std::vector<StationDay> days = Today();
    // A run without failure gives the final state that every repeated run has to reach.
    WriteStationDays(*counting.Open(file, ""), days);
  }
  const auto after = RowsByStationDay();
  // Has no upper limit of its own: it ends with the first run that has no statement left to fail.
  for (size_t fail = 1;; ++fail) {
    SCOPED_TRACE("failing statement " + std::to_string(fail));
    std::filesystem::remove(file);
    // Each round starts from the untouched copy, because a failed purge keeps the pieces it had
    // already committed.
    std::filesystem::copy_file(pristine, file);
    testing::JetLockLimit failing(guard, kBound, kBound);
    failing.FailStatement(fail);
    std::vector<StationDay> days = Today();
    bool failed = false;
    try {
      WriteStationDays(*failing.Open(file, ""), days);
    } catch (const DatabaseError&) {
      failed = true;
    }
    if (!failed) {
      statements = fail - 1;
      break;
    }
    EXPECT_FALSE(days.front().result.written);
    for (const auto& [key, rows] : RowsByStationDay()) {
      if (key.starts_with("0909|2024-04-03")) continue;  // the day too large for one piece
      // A day still present must have its full number of rows, for example 4 for 0101 on April 2.
      // Days already purged are simply missing from the map, which is allowed.
      EXPECT_EQ(rows, before.contains(key) ? before.at(key) : after.at(key)) << key;
    }
    testing::JetLockLimit again(guard, kBound, kBound);
    days = Today();
    // The second run starts from whatever the failure left and has to reach the same end as an
    // undisturbed one, again within the bound.
    WriteStationDays(*again.Open(file, ""), days);
    EXPECT_TRUE(days.front().result.written);
    EXPECT_EQ(RowsByStationDay(), after);
    EXPECT_LE(again.most_rows(), kBound);
  }
  EXPECT_GT(statements, 20u);  // every statement of the purge failed once
}

}  // namespace
}  // namespace norvex
