// The guard that holds the core to the statements Access SQL and SQLite both run.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

using testing::OutsideAccessSql;

// OutsideAccessSql returns a text naming what it objects to, or an empty text for a statement it
// accepts. Each case breaks the subset in its own way, so a check that stops working shows up as
// its own failed line.
TEST(AccessSqlGuard, NamesTheFirstConstructOutsideTheCommonSubset) {
  struct Case {
    const char* sql;
    const char* construct;  // a part of what the guard names
  };
  // Where a statement has several offences the earliest is the one named: the last case holds both
  // WITHOUT and ROWID and must report WITHOUT. The typeof case has a space before its parenthesis,
  // so a function must be recognised without the two touching, and value in lower case shows that
  // reserved words are matched whatever their case.
  const Case cases[] = {
      {"SELECT rowid, station_code FROM event WHERE start_date = ?", "row id"},
      {"DELETE FROM event WHERE _rowid_ = ?", "row id"},
      {"SAVEPOINT station_day", "SAVEPOINT"},
      {"RELEASE station_day", "RELEASE"},
      {"ROLLBACK TO station_day", "ROLLBACK"},
      {"BEGIN IMMEDIATE", "BEGIN statement"},
      {"COMMIT", "COMMIT statement"},
      {"SELECT station_code FROM station LIMIT 1", "LIMIT"},
      {"PRAGMA integrity_check", "PRAGMA"},
      {"VACUUM INTO ?", "VACUUM"},
      {"SELECT station_code || station_name FROM station", "||"},
      {"SELECT length(event_content) FROM event", "SQLite function length()"},
      {"SELECT typeof (event_column) FROM event", "SQLite function typeof()"},
      {"SELECT ifnull(event_column, '') FROM event", "SQLite function ifnull()"},
      {"SELECT coalesce(event_column, '') FROM event", "SQLite function coalesce()"},
      {"SELECT substr(event_code, 1, 2) FROM event", "SQLite function substr()"},
      {"SELECT datetime(start_date) FROM event", "SQLite function datetime()"},
      {"INSERT INTO station (station_code) VALUES (?), (?)", "several rows in one INSERT"},
      {"INSERT OR IGNORE INTO station (station_code) VALUES (?)", "INSERT OR"},
      {"REPLACE INTO station (station_code) VALUES (?)", "REPLACE statement"},
      {"INSERT INTO station DEFAULT VALUES", "DEFAULT VALUES"},
      {"INSERT INTO t (a) VALUES (?) ON CONFLICT DO NOTHING", "CONFLICT"},
      {"SELECT time_end, Day, screen_nature FROM autores", "unbracketed reserved word Day"},
      {"SELECT value FROM t", "unbracketed reserved word value"},
      {"SELECT \"station_code\" FROM station", "double-quoted name"},
      {"SELECT `station_code` FROM station", "backquotes"},
      {"DELETE FROM event; DELETE FROM station", "one statement at a time"},
      {"SELECT a FROM t WHERE a != ?", "!="},
      {"SELECT a FROM t WHERE a = ?1", "numbered parameter"},
      {"SELECT a FROM t WHERE a = :code", "named parameter"},
      {"SELECT CAST(a AS TEXT) FROM t", "CAST"},
      {"SELECT CASE WHEN a THEN 1 END FROM t", "CASE"},
      {"SELECT a FROM t -- note", "comment"},
      {"CREATE TABLE IF NOT EXISTS t (a)", "IF"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY) WITHOUT ROWID", "WITHOUT"},
  };
  for (const Case& c : cases) {
    const std::string named = OutsideAccessSql(c.sql);
    // Only a part of the message is compared, so its wording can grow around the construct. An
    // empty answer fails too, since no construct is found in it.
    EXPECT_NE(named.find(c.construct), std::string::npos)
        << c.sql << "\n  named: \"" << named << "\"";
  }
}

// The counterpart of the refusals: a guard that is too strict would block statements the core
// needs.
TEST(AccessSqlGuard, LetsThroughWhatBothDialectsRun) {
  // Several of these sit close to a refused form. Day passes in brackets, COUNT is a function both
  // dialects have, and the commas in the IN list are not several rows of an INSERT. The semicolon,
  // dashes and bars inside the quoted text are data, and the doubled quote in 'it''s' does not end
  // its literal.
  const char* const statements[] = {
      "SELECT keyword1, keyword2, keyword3, key_code, station_code, date_start, date_end, "
      "time_start, time_end, [Day], screen_nature, priority, protect FROM autores",
      "DELETE FROM event WHERE station_code = ? AND start_date = ?",
      "DELETE FROM event WHERE 1=1",
      "INSERT INTO event (station_code, event_code) VALUES (?, ?)",
      "SELECT station_code, event_stime FROM event WHERE station_code IN (?, ?, ?) "
      "ORDER BY station_code, event_stime, event_code",
      "SELECT COUNT(*) FROM station",
      "SELECT a FROM t WHERE a <> ? AND b LIKE 'x;y--z||w' AND c = 'it''s'",
      "UPDATE event SET reserve_flag = ? WHERE event_code = ?",
  };
  for (const char* sql : statements) EXPECT_EQ(OutsideAccessSql(sql), "") << sql;
}

// A refusal does two things: it records a test failure, so that code which swallows the exception
// still fails its test, and it throws DatabaseError.
TEST(AccessSqlGuard, ARefusedStatementFailsTheTestAndReachesNoEngine) {
  testing::TempDir dir;
  const auto file = dir / "mAgicTV5.mdb";
  testing::CreateGuideDb(file);
  SqliteEngine sqlite(100);
  testing::AccessSqlGuard guard(sqlite);
  auto db = guard.Open(file, "");
  // The outer macro catches the failure the guard records and requires exactly one containing this
  // text; without it this test itself would fail. The inner one checks the exception.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_THROW(db->Execute("DELETE FROM event WHERE rowid = ?", {int64_t{1}}), DatabaseError),
      "not Access SQL: a row id (rowid)");
  EXPECT_EQ(guard.refusals().size(), 1u);
  // Nothing of the guard's connection offers the engine's own savepoints or row-id scans.
  EXPECT_FALSE(db->HasSavepoints());
  // The same file opened directly does offer savepoints, so the answer above comes from the guard
  // and not from the engine.
  EXPECT_TRUE(sqlite.Open(file, "")->HasSavepoints());
}

}  // namespace
}  // namespace norvex
