// The ODBC engine through unixODBC and the SQLite ODBC driver, against the guide-database
// tool's tables: what the Windows build does through the Access driver, proved here.

#include "platform/common/odbc/odbc_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "guidedb/store_station.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

using testing::CreateGuideDb;
using testing::RawDb;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

constexpr char kInsertEvent[] =
    "INSERT INTO event (station_code, event_code, event_code2, start_date, event_stime, "
    "event_etime, event_content, event_column, key_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::vector<DbValue> Event(std::u16string code, std::u16string title) {
  return {std::u16string(u"1024"),
          std::move(code),
          std::u16string(u"000000000000"),
          DateTime{2026, 3, 5},
          DateTime{2026, 3, 5, 5, 30, 0},
          DateTime{2026, 3, 5, 6, 0, 0},
          std::move(title),
          Null{},
          std::u16string(u"100")};
}

class OdbcEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateGuideDb(file); }
  Rows Events() {
    return RawDb(file).Rows("SELECT event_code, event_content FROM event ORDER BY event_code");
  }
  TempDir dir;
  std::filesystem::path file = dir / "番組表" / "mAgicTV5.mdb";
  OdbcEngine engine{kSqliteDriver, 1};

 public:
  OdbcEngineTest() { std::filesystem::create_directories(file.parent_path()); }
};

TEST_F(OdbcEngineTest, StoresValuesAsTheSqliteEngineDoes) {
  const std::u16string tricky = u"ニュース'); DROP TABLE event; --　～";
  {
    auto db = engine.Open(file, "");
    EXPECT_EQ(db->Execute(kInsertEvent, Event(u"A1", tricky)), ExecResult::kDone);
    // The cached statement again, with a long text (a memo on Jet) and a 64-bit number.
    std::vector<DbValue> second = Event(u"A2", std::u16string(300, u'字'));
    second[7] = std::u16string(u"要約");
    EXPECT_EQ(db->Execute(kInsertEvent, second), ExecResult::kDone);
    EXPECT_EQ(db->Execute("UPDATE event SET reserve_flag = ? WHERE event_code = ?",
                          {int64_t{1} << 40, std::u16string(u"A2")}),
              ExecResult::kDone);
  }
  // Date-times land in the text form the SQLite engine writes, so both engines read each other.
  EXPECT_EQ(RawDb(file).Rows("SELECT start_date, event_stime, typeof(event_column), "
                             "length(event_content), reserve_flag FROM event ORDER BY event_code"),
            (Rows{{"2026-03-05 00:00:00", "2026-03-05 05:30:00", "null", "30", "0"},
                  {"2026-03-05 00:00:00", "2026-03-05 05:30:00", "text", "300", "1099511627776"}}));

  std::vector<std::string> names;
  const std::vector<DbRow> rows = engine.Open(file, "")->Query(
      "SELECT event_content, event_stime, reserve_flag, event_column FROM event "
      "WHERE station_code = ? AND start_date = ? ORDER BY event_code",
      {std::u16string(u"1024"), DateTime{2026, 3, 5}}, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"event_content", "event_stime", "reserve_flag",
                                             "event_column"}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (DbRow{tricky, DateTime{2026, 3, 5, 5, 30, 0}, int64_t{0}, Null{}}));
  EXPECT_EQ(rows[1][0], DbValue(std::u16string(300, u'字')));
  EXPECT_EQ(rows[1][2], DbValue(int64_t{1} << 40));
}

TEST_F(OdbcEngineTest, TransactionsCommitRollBackAndRollBackWhenLeftOpen) {
  {
    auto db = engine.Open(file, "");
    db->Begin();
    db->Execute(kInsertEvent, Event(u"R1", u"rolled back"));
    db->Rollback();
    db->Begin();
    db->Execute(kInsertEvent, Event(u"C1", u"committed"));
    db->Commit();
    db->Begin();
    db->Execute(kInsertEvent, Event(u"L1", u"left open"));
    // Another connection sees nothing of an uncommitted transaction.
    EXPECT_EQ(RawDb(file).Rows("SELECT count(*) FROM event"), (Rows{{"1"}}));
  }
  EXPECT_EQ(Events(), (Rows{{"C1", "committed"}}));
  // After a commit the connection writes without a transaction again.
  engine.Open(file, "")->Execute(kInsertEvent, Event(u"D1", u"direct"));
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(OdbcEngineTest, RefusedRowIsReportedOtherFailuresThrow) {
  auto db = engine.Open(file, "");
  db->Begin();
  EXPECT_EQ(db->Execute(kInsertEvent, Event(u"U1", u"first")), ExecResult::kDone);
  // event_code is unique: the second row is refused, the transaction goes on.
  EXPECT_EQ(db->Execute(kInsertEvent, Event(u"U1", u"again")), ExecResult::kRefused);
  EXPECT_EQ(db->Execute(kInsertEvent, Event(u"U2", u"second")), ExecResult::kDone);
  EXPECT_THROW(db->Execute("INSERT INTO no_such_table VALUES (?)", {int64_t{1}}), DatabaseError);
  EXPECT_THROW(db->Execute(kInsertEvent, {int64_t{1}}), DatabaseError);  // too few values
  db->Commit();
  EXPECT_EQ(Events(), (Rows{{"U1", "first"}, {"U2", "second"}}));
}

TEST_F(OdbcEngineTest, OpenRefusesWhatItCannotWriteWithTheReason) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", [&] { return dir / "none.mdb"; }, "no such file"},
      {"not a database",
       [&] {
         testing::WriteFile(dir / "text.mdb", std::string(4096, 'x'));
         return dir / "text.mdb";
       },
       "not a database"},
      {"read-only",
       [&] {
         CreateGuideDb(dir / "ro.mdb");
         chmod((dir / "ro.mdb").c_str(), 0444);
         return dir / "ro.mdb";
       },
       "read-only"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path f = c.make();
    try {
      engine.Open(f, "");
      ADD_FAILURE() << c.name << ": opened";
    } catch (const DatabaseError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(f.string()), std::string::npos) << c.name << ": " << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << c.name << ": " << what;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "none.mdb"));  // never created
}

// The lock is held for good: only the engine's own timeout can end the wait.
TEST_F(OdbcEngineTest, ALockHeldElsewhereFailsAfterTheTimeout) {
  auto db = engine.Open(file, "");
  RawDb holder(file);
  holder.Exec("BEGIN EXCLUSIVE; INSERT INTO station (station_code, start_date) VALUES ('1', '');");
  try {
    db->Begin();
    db->Execute(kInsertEvent, Event(u"X1", u"locked out"));
    db->Commit();
    ADD_FAILURE() << "written past an exclusive lock";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }
  // Opening while the lock is held fails the same way.
  EXPECT_THROW(engine.Open(file, ""), DatabaseError);
}

TEST_F(OdbcEngineTest, CompactionReplacesTheDatabaseWithTheCheckedCopy) {
  {
    auto db = engine.Open(file, "");
    db->Execute(kInsertEvent, Event(u"K1", u"kept"));
    db->Execute(kInsertEvent, Event(u"D1", std::u16string(20000, u'x')));
    db->Execute("DELETE FROM event WHERE event_code = ?", {std::u16string(u"D1")});
  }
  const auto before = std::filesystem::file_size(file);
  const std::filesystem::path copy = dir / "mAgicTV5.mdb.tmp";
  engine.Compact(file, copy, "");
  EXPECT_EQ(RawDb(file).Rows("SELECT event_code FROM event"), (Rows{{"K1"}}));
  EXPECT_LT(std::filesystem::file_size(file), before);
  EXPECT_FALSE(std::filesystem::exists(copy));
  // A file under the copy's name is never written over, and the database stays as it was.
  testing::WriteFile(copy, "precious");
  const std::string database_bytes = testing::ReadFile(file);
  EXPECT_THROW(engine.Compact(file, copy, ""), DatabaseError);
  EXPECT_EQ(testing::ReadFile(copy), "precious");
  EXPECT_EQ(testing::ReadFile(file), database_bytes);
}

TEST_F(OdbcEngineTest, BackupReplacesTheDestinationOnlyWithAWholeCopy) {
  engine.Open(file, "")->Execute(kInsertEvent, Event(u"B1", u"backed up"));
  const std::filesystem::path backup = dir / "mAgicTV5.mdb.norvex01";
  testing::WriteFile(backup, "older backup");
  engine.Backup(file, backup, "");
  EXPECT_EQ(RawDb(backup).Rows("SELECT event_code FROM event"), (Rows{{"B1"}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "mAgicTV5.mdb.norvex01.part"));
  // A source that cannot be read leaves the previous backup in place.
  testing::WriteFile(backup, "older backup");
  testing::WriteFile(dir / "broken.mdb", std::string(4096, 'x'));
  EXPECT_THROW(engine.Backup(dir / "broken.mdb", backup, ""), DatabaseError);
  EXPECT_EQ(testing::ReadFile(backup), "older backup");
  EXPECT_FALSE(std::filesystem::exists(dir / "mAgicTV5.mdb.norvex01.part"));
}

TEST(OdbcEngineAccess, ADriverThatCannotConnectNamesTheReasonNotThePassword) {
  TempDir dir;
  testing::WriteFile(dir / "mAgicTV5.mdb", std::string(4096, '\0'));
  OdbcEngine engine(kAccessDriver, 1);
  try {
    engine.Open(dir / "mAgicTV5.mdb", "s3cret;PWD=x");
    ADD_FAILURE() << "opened without an Access driver";
  } catch (const DatabaseError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
    EXPECT_NE(what.find("mAgicTV5.mdb"), std::string::npos) << what;
    EXPECT_NE(what.find("["), std::string::npos) << "no SQLSTATE in: " << what;
  }
}

}  // namespace
}  // namespace norvex
