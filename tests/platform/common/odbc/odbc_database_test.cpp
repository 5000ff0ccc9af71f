// The ODBC engine through unixODBC and the SQLite ODBC driver, against the guide-database
// tool's tables. This proves the engine's ODBC calls (binding, fetching, transactions, refusals,
// the plain shape of a day's write) and, through the Access SQL guard, that the core sends only
// statements Access SQL also runs. It cannot prove how the Access driver itself behaves: no
// Access driver runs here (not on Linux, not under Wine).

#include "platform/common/odbc/odbc_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/text.h"
#include "guidedb/store_station.h"
#include "platform/common/odbc/odbc_calls.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/access_sql_guard.h"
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

// Stands in for the Access driver over the SQLite driver, at the ODBC calls: answers
// SQL_DBMS_NAME (none when dbms is empty) and the cursor behaviours given; once a commit or
// rollback whose behaviour is SQL_CB_DELETE has run, a statement fails until it is prepared
// again; SQLite's refusal of a zero-length text comes back as Jet gives it, a general error.
// It records the prepares per statement and the C types that values are read as.
class AccessStandIn {
 public:
  std::string dbms = "ACCESS";
  SQLUSMALLINT commit_behavior = SQL_CB_CLOSE;
  SQLUSMALLINT rollback_behavior = SQL_CB_CLOSE;
  std::map<std::string, int> prepares;
  std::vector<SQLSMALLINT> read_types;

  std::shared_ptr<const OdbcCalls> Calls() {
    auto calls = std::make_shared<OdbcCalls>();
    const OdbcCalls real;
    calls->get_info = [this, real](SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value,
                                   SQLSMALLINT size, SQLSMALLINT* length) -> SQLRETURN {
      if (type == SQL_DBMS_NAME) {
        if (dbms.empty() || static_cast<size_t>(size) <= dbms.size()) return SQL_ERROR;
        std::copy(dbms.begin(), dbms.end() + 1, static_cast<char*>(value));
        if (length != nullptr) *length = static_cast<SQLSMALLINT>(dbms.size());
        return SQL_SUCCESS;
      }
      if (type == SQL_CURSOR_COMMIT_BEHAVIOR || type == SQL_CURSOR_ROLLBACK_BEHAVIOR) {
        *static_cast<SQLUSMALLINT*>(value) =
            type == SQL_CURSOR_COMMIT_BEHAVIOR ? commit_behavior : rollback_behavior;
        return SQL_SUCCESS;
      }
      return real.get_info(dbc, type, value, size, length);
    };
    calls->prepare = [this, real](SQLHSTMT stmt, SQLTCHAR* text, SQLINTEGER length) {
      const SQLRETURN rc = real.prepare(stmt, text, length);
      if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        prepared_.insert(stmt);
        deleted_.erase(stmt);
        ++prepares[std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length))];
      }
      return rc;
    };
    calls->execute = [this, real](SQLHSTMT stmt) {
      return deleted_.contains(stmt) ? SQL_ERROR : real.execute(stmt);
    };
    calls->end_tran = [this, real](SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
      const SQLRETURN rc = real.end_tran(type, handle, completion);
      const SQLUSMALLINT behavior = completion == SQL_COMMIT ? commit_behavior : rollback_behavior;
      if (rc == SQL_SUCCESS && behavior == SQL_CB_DELETE) deleted_ = prepared_;
      return rc;
    };
    calls->get_data = [this, real](SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type,
                                   SQLPOINTER value, SQLLEN size, SQLLEN* indicator) {
      read_types.push_back(type);
      return real.get_data(stmt, column, type, value, size, indicator);
    };
    calls->get_diag_rec = [real](SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                 SQLTCHAR* state, SQLINTEGER* native_error, SQLTCHAR* message,
                                 SQLSMALLINT size, SQLSMALLINT* length) {
      const SQLRETURN rc =
          real.get_diag_rec(type, handle, record, state, native_error, message, size, length);
      if (rc == SQL_SUCCESS &&
          std::string(reinterpret_cast<const char*>(message)).find("zero-length string") !=
              std::string::npos) {
        std::copy_n("HY000", 6, reinterpret_cast<char*>(state));
        *native_error = -1;  // not SQLite's constraint code; Jet's own number is not read
      }
      return rc;
    };
    return calls;
  }

 private:
  std::set<SQLHSTMT> prepared_;
  std::set<SQLHSTMT> deleted_;
};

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

// The SQLite driver opens whatever it can for writing: the read-only connection must refuse
// writes itself, whoever the user, and leave an interrupted write's journal alone.
TEST_F(OdbcEngineTest, OpenReadOnlyReadsAWriteProtectedFileAndWritesNothing) {
  engine.Open(file, "")->Execute(kInsertEvent, Event(u"S1", u"stored"));
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  const std::string pristine = testing::ReadFile(file);
  {
    auto db = engine.OpenReadOnly(file, "");
    EXPECT_EQ(db->Query("SELECT event_content FROM event", {}),
              (std::vector<DbRow>{DbRow{std::u16string(u"stored")}}));
    try {
      db->Execute(kInsertEvent, Event(u"N1", u"new"));
      ADD_FAILURE() << "wrote through a read-only connection";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("readonly"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(testing::ReadFile(file), pristine);

  // Characters that a name in a URI would otherwise lose.
  const std::filesystem::path odd = dir / "100%41 a?b#c" / "mAgicTV5.mdb";
  std::filesystem::create_directories(odd.parent_path());
  std::filesystem::copy_file(file, odd);
  EXPECT_EQ(engine.OpenReadOnly(odd, "")->Query("SELECT count(*) FROM event", {}),
            (std::vector<DbRow>{DbRow{int64_t{1}}}));

  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(testing::LeaveInterruptedWrite(file));
  const std::string interrupted = testing::ReadFile(file);
  EXPECT_THROW(engine.OpenReadOnly(file, ""), DatabaseError);
  EXPECT_EQ(testing::ReadFile(file), interrupted);
  EXPECT_TRUE(std::filesystem::exists(file.string() + "-journal"));
}

// Another program holds a lock on the database while a day is written. The wait reads a clock
// that the test steps by 250 ms at each look; the other program lets go once the wait has looked
// a number of times, or holds on for good. A shared lock keeps the commit waiting.
TEST_F(OdbcEngineTest, ALockHeldElsewhereIsWaitedOutWithANoticeAndYieldsUpToTheBound) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    const char* hold;
    bool held_before_open;
    int bound_s;
    int held_for_looks;  // 0: until the wait has ended
    int notices;
    bool fails;
  };
  const Case cases[] = {
      {"exclusive, for good", "BEGIN EXCLUSIVE", false, 2, 0, 1, true},
      {"exclusive, taken before the open", "BEGIN EXCLUSIVE", true, 3, 6, 1, false},
      {"reserved, for 250 ms", "BEGIN IMMEDIATE", false, 3, 2, 0, false},
      {"reserved, for 1.5 s", "BEGIN IMMEDIATE", false, 3, 6, 1, false},
      {"shared, the commit waits", "BEGIN; SELECT count(*) FROM event", false, 3, 6, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawDb(file).Exec("DELETE FROM event");
    OdbcEngine bounded(kSqliteDriver, c.bound_s);
    std::atomic<int> looks{0};
    bounded.SetLockWaitClock(
        [&looks] { return std::chrono::steady_clock::time_point{} + milliseconds(250) * ++looks; });
    std::atomic<bool> locked{false};
    std::atomic<bool> done{false};
    std::unique_ptr<DatabaseConnection> db;
    if (!c.held_before_open) db = bounded.Open(file, "");
    std::thread other([&] {
      RawDb raw(file);
      raw.Exec(std::string(c.hold) + ";");
      locked = true;
      testing::WaitUntil(
          [&] { return done || (c.held_for_looks > 0 && looks >= c.held_for_looks); });
      raw.Exec("ROLLBACK");
    });
    ASSERT_TRUE(testing::WaitUntil([&locked] { return locked.load(); }));
    if (!db) db = bounded.Open(file, "");
    int notices = 0;
    int yields = 0;
    db->SetLockWaitNotice([&notices] { ++notices; });
    db->SetLockWaitYield([&yields] { ++yields; });
    bool failed = false;
    try {
      db->Begin();
      db->Execute(kInsertEvent, Event(u"W1", u"待って書く"));
      db->Commit();
    } catch (const DatabaseError& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
      db->Rollback();
    }
    done = true;
    other.join();
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(notices, c.notices);
    EXPECT_GE(yields, c.fails ? c.bound_s * 4 : c.held_for_looks - 1);
    EXPECT_EQ(Events(), c.fails ? Rows{} : (Rows{{"W1", "待って書く"}}));
  }
}

// What the yield throws (a cancel, the end of the process) ends the wait and the statement at
// once; the connection goes on working once the lock is gone.
TEST_F(OdbcEngineTest, WhatTheLockWaitsYieldThrowsEndsTheStatement) {
  struct Cancelled {};
  auto db = engine.Open(file, "");
  int yields = 0;
  db->SetLockWaitYield([&yields] {
    if (++yields == 2) throw Cancelled{};
  });
  {
    RawDb holder(file);
    holder.Exec("BEGIN EXCLUSIVE;");
    EXPECT_THROW(db->Execute(kInsertEvent, Event(u"C1", u"取り消し")), Cancelled);
    EXPECT_EQ(yields, 2);
    holder.Exec("ROLLBACK;");
  }
  EXPECT_EQ(db->Execute(kInsertEvent, Event(u"C2", u"後で")), ExecResult::kDone);
  EXPECT_EQ(Events(), (Rows{{"C2", "後で"}}));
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

// The Access driver's way: a plain copy of the file while another connection has it open (as
// the recorder has), checked before it replaces the previous backup.
TEST_F(OdbcEngineTest, AFileCopyBackupIsMadeWhileAnotherConnectionHoldsTheFile) {
  engine.set_file_copy_backups(true);
  engine.Open(file, "")->Execute(kInsertEvent, Event(u"H1", u"held"));
  const std::filesystem::path backup = dir / "mAgicTV5.mdb.norvex01";
  testing::WriteFile(backup, "older backup");
  {
    auto holder = engine.Open(file, "");
    holder->Begin();
    EXPECT_EQ(holder->Query("SELECT COUNT(*) FROM event", {}).size(), 1u);  // a read lock
    engine.Backup(file, backup, "");
    holder->Rollback();
  }
  EXPECT_EQ(RawDb(backup).Rows("SELECT event_code FROM event"), (Rows{{"H1"}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "mAgicTV5.mdb.norvex01.part"));
  // A copy that does not read as a database never replaces the previous backup.
  testing::WriteFile(dir / "broken.mdb", std::string(4096, 'x'));
  testing::WriteFile(backup, "older backup");
  EXPECT_THROW(engine.Backup(dir / "broken.mdb", backup, ""), DatabaseError);
  EXPECT_EQ(testing::ReadFile(backup), "older backup");
  EXPECT_FALSE(std::filesystem::exists(dir / "mAgicTV5.mdb.norvex01.part"));
}

// A damaged database must not push out a good backup: a source that does not open, or that
// opens as an empty database (the SQLite driver takes a zero-byte file for one), is refused in
// either way of making the copy, and the previous backup stays.
TEST_F(OdbcEngineTest, ABackupOfASourceThatDoesNotOpenOrHoldsNoTablesIsRefused) {
  struct Case {
    const char* what;
    const char* bytes;  // nullptr: no file
    const char* reason;
  };
  const std::string garbage(4096, 'x');
  const Case cases[] = {
      {"zero bytes", "", "it holds no tables (an empty file)"},
      {"not a database", garbage.c_str(), "not a database"},
      {"missing", nullptr, "no such file"},
  };
  const std::filesystem::path source = dir / "damaged.mdb";
  const std::filesystem::path backup = dir / "mAgicTV5.mdb.norvex01";
  for (const bool file_copy : {false, true}) {
    engine.set_file_copy_backups(file_copy);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (file_copy ? ", file copy" : ", compacted copy"));
      std::filesystem::remove(source);
      if (c.bytes != nullptr) testing::WriteFile(source, c.bytes);
      engine.Backup(file, backup, "");
      const std::string good = testing::ReadFile(backup);
      try {
        engine.Backup(source, backup, "");
        ADD_FAILURE() << "backed up";
      } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(source.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      }
      EXPECT_EQ(testing::ReadFile(backup), good);
      EXPECT_FALSE(std::filesystem::exists(dir / "mAgicTV5.mdb.norvex01.part"));
    }
  }
}

// A driver whose commit or rollback deletes the prepared statements (SQL_CB_DELETE) has each
// statement prepared anew after it, and after a statement outside a transaction, which the
// driver commits by itself; the others keep theirs.
TEST_F(OdbcEngineTest, StatementsThatACommitOrRollbackDeletesArePreparedAnew) {
  struct Case {
    SQLUSMALLINT commit;
    SQLUSMALLINT rollback;
    int prepares;
  };
  const Case cases[] = {
      {SQL_CB_CLOSE, SQL_CB_CLOSE, 1},   {SQL_CB_PRESERVE, SQL_CB_PRESERVE, 1},
      {SQL_CB_DELETE, SQL_CB_CLOSE, 4},  {SQL_CB_CLOSE, SQL_CB_DELETE, 2},
      {SQL_CB_DELETE, SQL_CB_DELETE, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.commit) + " " + std::to_string(c.rollback));
    RawDb(file).Exec("DELETE FROM event");
    AccessStandIn driver;
    driver.commit_behavior = c.commit;
    driver.rollback_behavior = c.rollback;
    OdbcEngine odbc(kSqliteDriver, 1);
    odbc.SetCalls(driver.Calls());
    auto db = odbc.Open(file, "");
    db->Begin();
    db->Execute(kInsertEvent, Event(u"A", u"committed"));
    db->Commit();
    db->Begin();
    db->Execute(kInsertEvent, Event(u"B", u"rolled back"));
    db->Rollback();
    db->Begin();
    db->Execute(kInsertEvent, Event(u"C", u"committed"));
    db->Commit();
    db->Execute(kInsertEvent, Event(u"D", u"by itself"));
    db->Execute(kInsertEvent, Event(u"E", u"by itself"));
    EXPECT_EQ(driver.prepares[kInsertEvent], c.prepares);
    EXPECT_EQ(
        Events(),
        (Rows{{"A", "committed"}, {"C", "committed"}, {"D", "by itself"}, {"E", "by itself"}}));
  }
}

// Jet has no 64-bit integers: on a driver that says it is Access, whole numbers are read as long
// integers, and its transactions are bounded by Jet's lock limit. What the driver calls itself
// decides, not the name it was opened by; without an answer, the name does.
TEST_F(OdbcEngineTest, OnAccessWholeNumbersAreReadAsLongIntegersAndTransactionsAreBounded) {
  struct Case {
    const char* dbms;
    SQLSMALLINT read_as;
    size_t bound;
  };
  const Case cases[] = {
      {"ACCESS", SQL_C_SLONG, kAccessRowsPerTransaction},
      {"SQLite", SQL_C_SBIGINT, 0},
      {"", SQL_C_SBIGINT, 0},  // no answer, and the SQLite driver by name
  };
  RawDb(file).Exec(
      "INSERT INTO event (station_code, event_code, start_date, reserve_flag) VALUES "
      "('1024', 'N1', '2026-03-05 00:00:00', -7)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbms);
    AccessStandIn driver;
    driver.dbms = c.dbms;
    OdbcEngine odbc(kSqliteDriver, 1);
    odbc.SetCalls(driver.Calls());
    auto db = odbc.Open(file, "");
    EXPECT_EQ(db->TransactionRowBound(), c.bound);
    driver.read_types.clear();
    EXPECT_EQ(db->Query("SELECT reserve_flag FROM event", {}),
              (std::vector<DbRow>{DbRow{int64_t{-7}}}));
    EXPECT_EQ(driver.read_types, std::vector<SQLSMALLINT>{c.read_as});
  }
}

// Jet refuses a zero-length text where the column allows none with a general error; such a row is
// left out like any refused row, a day refused whole keeps its old rows, and the days after are
// written: the refusal never ends the batch.
TEST(OdbcEngineAccessStandIn, AZeroLengthTextJetRefusesIsARefusedRow) {
  TempDir dir;
  const std::filesystem::path file = dir / "mAgicTV5.mdb";
  CreateGuideDb(file);
  RawDb(file).Exec(
      "INSERT INTO station (station_code, station_name, start_date) VALUES "
      "('0102', '旧', '2026-02-02 00:00:00');"
      "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
      "('0102', 'old', '2026-02-02 00:00:00', '旧');"
      "CREATE TRIGGER zero_length BEFORE INSERT ON event WHEN NEW.event_content = '' BEGIN "
      "SELECT RAISE(ABORT, 'Field ''event.event_content'' cannot be a zero-length string.'); "
      "END;");
  AccessStandIn driver;
  OdbcEngine odbc(kSqliteDriver, 1);
  odbc.SetCalls(driver.Calls());
  testing::AccessSqlGuard engine(odbc);
  std::vector<StationDay> days =
      testing::StationWeek(DateTime{2026, 2, 2}, {u"0101", u"0102", u"0103"}, u"新 ").front();
  std::get<std::u16string>(days[0].events[1][6]).clear();  // an empty title
  for (auto& values : days[1].events) std::get<std::u16string>(values[6]).clear();
  WriteStationDays(*engine.Open(file, ""), days);
  EXPECT_TRUE(days[0].result.written);
  EXPECT_EQ(days[0].result.rows_stored, 1);
  EXPECT_FALSE(days[1].result.written);
  EXPECT_NE(days[1].result.refusal.value_or("").find("zero-length string"), std::string::npos)
      << days[1].result.refusal.value_or("");
  EXPECT_TRUE(days[2].result.written);
  EXPECT_EQ(days[2].result.rows_stored, 2);
  EXPECT_EQ(RawDb(file).Rows("SELECT station_code, count(*) FROM event GROUP BY station_code"),
            (Rows{{"0101", "1"}, {"0102", "1"}, {"0103", "2"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT event_content FROM event WHERE station_code = '0102'"),
            (Rows{{"旧"}}));
  EXPECT_TRUE(engine.refusals().empty());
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

// Jet tables have no row ids: a database made WITHOUT ROWID takes a week of three stations a
// day through the ODBC engine, every statement through the guard, and a second import of the
// week replaces the first station by station.
TEST(OdbcEngineRowless, AWeekOfSeveralStationsADayWithoutRowIds) {
  TempDir dir;
  const std::filesystem::path file = dir / "mAgicTV5.mdb";
  testing::CreateRowlessGuideDb(file);
  RawDb(file).Exec(
      "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
      "('0101', 'before', '2026-02-01 00:00:00', '先週')");
  OdbcEngine odbc(kSqliteDriver, 1);
  testing::AccessSqlGuard engine(odbc);
  const std::vector<std::u16string> codes = {u"0101", u"0104", u"0111"};
  for (const std::u16string mark : {u"一回目 ", u"二回目 "}) {
    auto db = engine.Open(file, "");
    for (std::vector<StationDay>& days : testing::StationWeek(DateTime{2026, 2, 2}, codes, mark)) {
      WriteStationDays(*db, days);
      for (const StationDay& day : days) {
        EXPECT_TRUE(day.result.written);
        EXPECT_EQ(day.result.rows_stored, 2);
      }
    }
  }
  EXPECT_EQ(RawDb(file).Rows("SELECT count(*), min(start_date), max(start_date) FROM station"),
            (Rows{{"21", "2026-02-02 00:00:00", "2026-02-08 00:00:00"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT count(*), count(DISTINCT station_code) FROM event "
                             "WHERE event_content LIKE '二回目 %'"),
            (Rows{{"42", "3"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT count(*) FROM event"), (Rows{{"42"}}));  // purged, replaced
  EXPECT_TRUE(engine.refusals().empty());
}

// Plain, as the driver's documentation writes DBQ and PWD; braces only for a value that would
// not stay itself without them.
TEST(AccessConnectionString, ValuesArePlainUnlessTheyNeedBraces) {
  struct Case {
    const char* path;
    const char* password;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Users\\taro\\mAgicTV5.mdb", "",
       "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\Users\\taro\\mAgicTV5.mdb;"},
      // Blanks inside, Japanese, "=", brackets and parentheses stay plain.
      {"C:\\Documents and Settings\\録画 (1)\\mAgicTV5.mdb", "pass word",
       "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\Documents and Settings\\録画 (1)\\"
       "mAgicTV5.mdb;PWD=pass word;"},
      {"E:\\日本語\\mAgicTV5.mdb", "パス=ワード[1]",
       "Driver={Microsoft Access Driver (*.mdb)};DBQ=E:\\日本語\\mAgicTV5.mdb;PWD=パス=ワード[1];"},
      // ";" would end the value.
      {"D:\\a;b=c\\mAgicTV5.mdb", "x;PWD=y",
       "Driver={Microsoft Access Driver (*.mdb)};DBQ={D:\\a;b=c\\mAgicTV5.mdb};PWD={x;PWD=y};"},
      // Braces: a "}" is doubled inside the braces.
      {"D:\\{dir}\\mAgicTV5.mdb", "}{}",
       "Driver={Microsoft Access Driver (*.mdb)};DBQ={D:\\{dir}}\\mAgicTV5.mdb};PWD={}}{}}};"},
      {"D:\\dir{\\mAgicTV5.mdb", "a{b",
       "Driver={Microsoft Access Driver (*.mdb)};DBQ={D:\\dir{\\mAgicTV5.mdb};PWD={a{b};"},
      // Blanks at either end would be dropped.
      {"C:\\m.mdb", " pw", "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\m.mdb;PWD={ pw};"},
      {"C:\\m.mdb", "pw\t", "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\m.mdb;PWD={pw\t};"},
      {" C:\\m.mdb ", "p w", "Driver={Microsoft Access Driver (*.mdb)};DBQ={ C:\\m.mdb };PWD=p w;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToUtf8(AccessConnectionString(kAccessDriver, c.path, c.password)), c.expected)
        << c.path;
  }
  // ANSI-92 mode only where asked for (the tool's table definitions): there Day is reserved.
  // Read-only for a run that writes nothing.
  const struct {
    AccessConnectOptions options;
    const char* expected;
  } options[] = {
      {{.extended_ansi_sql = true},
       "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\m.mdb;ExtendedAnsiSQL=1;PWD=pw;"},
      {{.read_only = true},
       "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\m.mdb;ReadOnly=1;PWD=pw;"},
  };
  for (const auto& o : options) {
    EXPECT_EQ(TextToUtf8(AccessConnectionString(kAccessDriver, "C:\\m.mdb", "pw", o.options)),
              o.expected);
  }
}

TEST(OdbcRowRefusal, ClassesTwentyTwoAndTwentyThreeAndJetsRefusedValuesAreARowsNotTheDays) {
  struct Case {
    const char* state;
    const char* text;
    bool refused;
  };
  const Case cases[] = {
      {"23000", "", true},
      {"22001", "", true},
      {"22018", "", true},
      {"07002", "", false},
      {"42000", "", false},
      {"HY000", "", false},
      {"08S01", "", false},
      {"", "", false},
      {"HY000",
       "[Microsoft][ODBC Microsoft Access Driver] Field 'event.event_content' cannot be a "
       "zero-length string.",
       true},
      {"S1000",
       "[Microsoft][ODBC Microsoft Access Driver] Field 'event.title' cannot be a "
       "zero-length string.",
       true},
      {"HY000",
       "[Microsoft][ODBC Microsoft Access Driver] The field 'event.key_code' cannot contain a "
       "Null value because the Required property for this field is set to True.",
       true},
      {"HY000",
       "[Microsoft][ODBC Microsoft Access Driver] One or more values are prohibited by the "
       "validation rule 'Len([event_code])>0' set for 'event'.",
       true},
      {"HY000",
       "[Microsoft][ODBC Microsoft Access Driver] フィールド 'event.event_content' には長さ 0 "
       "の文字列を入力できません。",
       true},
      {"HY000", "[Microsoft][ODBC Microsoft Access Driver] Could not update; currently locked.",
       false},
      {"HY000", "[Microsoft][ODBC Microsoft Access Driver] Disk or network error.", false},
      // The words alone, under another state, are not enough.
      {"42000", "zero-length string", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRowRefusal(c.state, c.text), c.refused) << c.text;
}

TEST(OdbcLockConflict, SqlitesBusyCodesAndJetsLockWordsAreALockNothingElse) {
  struct Case {
    const char* state;
    long native_error;
    const char* text;
    bool sqlite;
    bool lock;
  };
  const Case cases[] = {
      {"HY000", 5, "[SQLite]database is locked (5)", true, true},
      {"HY000", 6, "[SQLite]database table is locked (6)", true, true},
      {"HY000", 517, "[SQLite]database is locked", true, true},  // an extended busy code
      {"HY000", 19, "[SQLite]UNIQUE constraint failed", true, false},
      {"HY000", 26, "[SQLite]file is not a database (26)", true, false},
      {"HY000", -1102,
       "[Microsoft][ODBC Microsoft Access Driver] Could not update; currently locked.", false,
       true},
      {"S1000", -1102,
       "[Microsoft][ODBC Microsoft Access Driver] Could not lock table 'event'; currently in use "
       "by user 'Admin' on machine 'PC'.",
       false, true},
      {"HY000", -1102,
       "[Microsoft][ODBC Microsoft Access Driver] 更新できません。ロックされています。", false,
       true},
      {"40001", 0, "", false, true},
      {"HY000", -1032, "[Microsoft][ODBC Microsoft Access Driver] Disk or network error.", false,
       false},
      {"23000", -1605, "[Microsoft][ODBC Microsoft Access Driver] ... locked ...", false, false},
      {"42000", -3500, "[Microsoft][ODBC Microsoft Access Driver] Syntax error", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLockConflict(c.state, c.native_error, c.text, c.sqlite), c.lock) << c.text;
  }
}

TEST(OdbcEngineDriver, AMissingDriverIsNamedInJapaneseWithWhatToInstall) {
  TempDir dir;
  testing::WorkingDirectory cwd(dir.path());
  EXPECT_EQ(OdbcEngine(kSqliteDriver).Unavailable(), "");
  // The look at the driver leaves no file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  const std::string missing = OdbcEngine(kAccessDriver).Unavailable();
  EXPECT_NE(missing.find("ODBC ドライバ \"Microsoft Access Driver (*.mdb)\" がありません ["),
            std::string::npos)
      << missing;
  EXPECT_NE(missing.find("Microsoft Access Database Engine"), std::string::npos) << missing;
  // Neither Access driver: a name that NORVEX_ODBC_DRIVER gave, to be checked there.
  const std::string named = OdbcEngine("Access Driver Mistyped").Unavailable();
  EXPECT_NE(named.find("ODBC ドライバ \"Access Driver Mistyped\" がありません ["),
            std::string::npos)
      << named;
  EXPECT_NE(named.find("NORVEX_ODBC_DRIVER"), std::string::npos) << named;
}

// The driver manager's own list: unixODBC's here, which has the SQLite driver the tests use.
TEST(OdbcDrivers, TheDriverManagerListsTheInstalledDrivers) {
  const std::vector<std::string> installed = InstalledOdbcDrivers();
  EXPECT_NE(std::find(installed.begin(), installed.end(), kSqliteDriver), installed.end())
      << ::testing::PrintToString(installed);
}

TEST(OdbcDrivers, EachBitnessTakesTheAccessDriverItCanLoad) {
  const std::string jet = kAccessDriver;
  const std::string ace = kAceDriver;
  struct Case {
    std::vector<std::string> installed;
    bool sixty_four_bit;
    std::string chosen;
  };
  const Case cases[] = {
      // Windows' own Jet driver, also where the Access Database Engine is listed first.
      {{"SQL Server", jet}, false, jet},
      {{ace, jet}, false, jet},
      {{"SQL Server", ace}, false, ace},
      // The driver manager matches names whatever their letter case; the name is taken as
      // listed.
      {{"microsoft access driver (*.MDB)"}, false, "microsoft access driver (*.MDB)"},
      // Nothing to choose from: Jet's is the one to name as missing.
      {{}, false, jet},
      {{"Microsoft Access Driver (*.mdb) 2"}, false, jet},
      // Jet's is 32-bit only: a 64-bit program needs the Access Database Engine's.
      {{jet}, true, ace},
      {{}, true, ace},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseAccessDriver(c.installed, c.sixty_four_bit), c.chosen)
        << ::testing::PrintToString(c.installed) << (c.sixty_four_bit ? " 64-bit" : " 32-bit");
  }
}

}  // namespace
}  // namespace norvex
