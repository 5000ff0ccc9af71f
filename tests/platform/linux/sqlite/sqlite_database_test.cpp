#include "platform/linux/sqlite/sqlite_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/datetime.h"
#include "base/text.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

using testing::CreateGuideDb;
using testing::RawDb;
using testing::ReadFile;
using testing::RunAsUnprivileged;
using testing::TempDir;
using testing::WriteFile;
using Rows = std::vector<std::vector<std::string>>;

constexpr char kPassword[] = "pw5678";

class SqliteEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RawDb(file, true)
        .Exec(
            "CREATE TABLE t (a, b, c, d, e TEXT UNIQUE);"
            "CREATE TRIGGER t_boom AFTER INSERT ON t WHEN NEW.e = 'boom' BEGIN SELECT json('{'); "
            "END;");
  }
  TempDir dir;
  std::filesystem::path file = dir / "g.mdb";
  SqliteEngine engine{100};
};

TEST_F(SqliteEngineTest, BindsValuesInOrderAndReadsThemBack) {
  const std::u16string tricky = u"番組'); DROP TABLE t; --";
  {
    auto db = engine.Open(file, kPassword);
    const char* insert = "INSERT INTO t VALUES (?, ?, ?, ?, ?)";
    EXPECT_EQ(db->Execute(insert, {Null{}, int64_t{1} << 40, tricky, DateTime{2024, 5, 1, 5, 3, 0},
                                   std::u16string(u"x")}),
              ExecResult::kDone);
    // The cached statement again, with other kinds of values in the same places.
    EXPECT_EQ(db->Execute(insert, {int64_t{-7}, Null{}, std::u16string(), Null{}, Null{}}),
              ExecResult::kDone);
    std::vector<std::string> names;
    const std::vector<DbRow> rows =
        db->Query("SELECT a, b, c, d FROM t WHERE b > ? ORDER BY a", {int64_t{0}}, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (DbRow{Null{}, int64_t{1} << 40, tricky, u"2024-05-01 05:03:00"}));
  }
  // Stored as the recording application reads them: text date-times, a real NULL, empty text.
  EXPECT_EQ(RawDb(file).Rows("SELECT typeof(a), typeof(c), d, typeof(d), typeof(e) FROM t "
                             "ORDER BY rowid"),
            (Rows{{"null", "text", "2024-05-01 05:03:00", "text", "text"},
                  {"integer", "text", "<NULL>", "null", "null"}}));
}

// Date-times are bound as the database's date-time text, whatever their digits.
TEST_F(SqliteEngineTest, DateTimesAreStoredAsTheirDatabaseText) {
  const DateTime kCases[] = {
      {2024, 5, 1, 5, 3, 0},  {999, 1, 2, 3, 4, 5},       {2026, 12, 31, 23, 59, 59},
      {1, 1, 1, 0, 0, 0},     {10000, 1, 1, 0, 0, 0},     {2024, 5, 1, 5, 3, 100},
      {2024, -1, 1, 0, 0, 0}, {9999, 99, 99, 99, 99, 99},
  };
  {
    auto db = engine.Open(file, kPassword);
    for (const DateTime& t : kCases) {
      db->Execute("INSERT INTO t (d) VALUES (?)", {t});
    }
  }
  Rows expected;
  for (const DateTime& t : kCases) expected.push_back({FormatDatabaseDateTime(t)});
  EXPECT_EQ(RawDb(file).Rows("SELECT d FROM t ORDER BY rowid"), expected);
  EXPECT_EQ(expected[1][0], "0999-01-02 03:04:05");
}

// A sort of many rows runs in the statement's first step, before any row comes. The statement
// yield runs inside it; what it throws ends the query there, and the connection goes on.
TEST_F(SqliteEngineTest, AStatementYieldsBeforeItsFirstRowAndWhatItThrowsEndsIt) {
  constexpr char kSorted[] =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
      "SELECT i FROM n ORDER BY -i";
  struct Stop {};
  auto db = engine.Open(file, kPassword);
  int rows = 0;
  std::vector<int> rows_at_yield;
  db->SetStatementYield([&] { rows_at_yield.push_back(rows); });
  db->QueryEach(kSorted, {}, [&](const DbRow&) { ++rows; });
  EXPECT_EQ(rows, 300000);
  ASSERT_FALSE(rows_at_yield.empty());
  EXPECT_EQ(rows_at_yield.front(), 0);

  rows = 0;
  db->SetStatementYield([] { throw Stop{}; });
  EXPECT_THROW(db->QueryEach(kSorted, {}, [&](const DbRow&) { ++rows; }), Stop);
  EXPECT_EQ(rows, 0);
  db->SetStatementYield({});
  EXPECT_EQ(db->Query("SELECT count(*) FROM t", {}), std::vector<DbRow>{DbRow{int64_t{0}}});
}

TEST_F(SqliteEngineTest, RefusedRowIsReportedOtherFailuresThrow) {
  auto db = engine.Open(file, kPassword);
  const char* insert = "INSERT INTO t (e) VALUES (?)";
  EXPECT_EQ(db->Execute(insert, {std::u16string(u"k")}), ExecResult::kDone);
  EXPECT_EQ(db->Execute(insert, {std::u16string(u"k")}), ExecResult::kRefused);
  // A failure while the statement runs is not a refused row.
  try {
    db->Execute(insert, {std::u16string(u"boom")});
    FAIL() << "no DatabaseError";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("malformed JSON"), std::string::npos) << e.what();
  }
  EXPECT_THROW(db->Execute("INSERT INTO nowhere VALUES (?)", {int64_t{1}}), DatabaseError);
  EXPECT_THROW(db->Execute(insert, {}), DatabaseError);  // a value missing
  EXPECT_THROW(db->Query("SELECT json('{')", {}), DatabaseError);
  EXPECT_EQ(RawDb(file).Rows("SELECT e FROM t"), (Rows{{"k"}}));
}

TEST_F(SqliteEngineTest, UncommittedWorkIsRolledBack) {
  const char* insert = "INSERT INTO t (e) VALUES (?)";
  {
    auto db = engine.Open(file, kPassword);
    db->Begin();
    db->Execute(insert, {std::u16string(u"rolled back")});
    db->Rollback();
    db->Rollback();  // nothing open any more: no failure
    db->Begin();
    db->Execute(insert, {std::u16string(u"committed")});
    db->Commit();
    db->Begin();
    db->Execute(insert, {std::u16string(u"left open")});
    EXPECT_EQ(RawDb(file).Rows("SELECT count(*) FROM t"), (Rows{{"1"}}));  // not visible yet
  }
  EXPECT_EQ(RawDb(file).Rows("SELECT e FROM t"), (Rows{{"committed"}}));
}

TEST_F(SqliteEngineTest, BusyWhileAnotherProgramWritesThrows) {
  RawDb other(file);
  other.Exec("BEGIN IMMEDIATE; INSERT INTO t (e) VALUES ('other');");
  auto db = engine.Open(file, kPassword);
  try {
    db->Begin();
    FAIL() << "no DatabaseError";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }
  other.Exec("COMMIT");
  db->Begin();  // the wait is bounded, not given up for good
  db->Commit();
}

TEST_F(SqliteEngineTest, TextIsStoredAsTheEnginesOwnConversionFromUtf16StoresIt) {
  const std::u16string texts[] = {
      u"番組　タイトル[再]",
      std::u16string(u"a\0b", 3),
      u"\U0001F4FA 絵文字",
      std::u16string(1, char16_t{0xD800}) + u"lone",
      u"\uFEFFmark",
      u"\uFFFEswapped",
      u"x\uFEFF",
      std::u16string(),
  };
  auto db = engine.Open(file, kPassword);
  RawDb raw(file);
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(handle, "INSERT INTO t (a, c) VALUES ('utf16', ?)", -1, &insert, nullptr),
      SQLITE_OK);
  for (const std::u16string& text : texts) {
    db->Execute("INSERT INTO t (a, c) VALUES ('engine', ?)", {text});
    sqlite3_bind_text16(insert, 1, text.data(), static_cast<int>(text.size() * 2),
                        SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close_v2(handle);
  EXPECT_EQ(raw.Rows("SELECT hex(c) FROM t WHERE a = 'engine' ORDER BY rowid"),
            raw.Rows("SELECT hex(c) FROM t WHERE a = 'utf16' ORDER BY rowid"));
  EXPECT_EQ(raw.Rows("SELECT count(*) FROM t WHERE a = 'engine'"), (Rows{{"8"}}));
}

// The UTF-8 read of a row hands what the UTF-16 read hands, as its UTF-8: a file's own bytes
// where they are UTF-8, and for the others what SQLite makes of them; in a file that keeps
// UTF-16 too, whose texts SQLite would otherwise mend in a way of its own.
TEST_F(SqliteEngineTest, AUtf8ReadHandsTheTextsOfAUtf16Read) {
  struct Case {
    const char* stored;  // hex
    bool as_stored;      // in a UTF-8 file, the bytes are handed as they are
  };
  const Case cases[] = {
      {"E795AAE7B584", true},    // 番組
      {"F09F93BA", true},        // beyond the BMP
      {"610062", true},          // a NUL inside
      {"EFBBBF6D61726B", true},  // a leading byte-order mark
      {"", true},
      {"EFBFBE", false},  // U+FFFE, which SQLite's reading makes U+FFFD
      {"EFBFBF", false},
      {"80", false},  // ill-formed: a lone continuation, overlong forms, a surrogate, beyond
      {"C0AF", false},
      {"E09FBF", false},
      {"EDA080", false},
      {"F4908080", false},
      {"E795", false},
      {"00D86100", false},  // as UTF-16: a lone surrogate before "a"
  };
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    SCOPED_TRACE(encoding);
    const std::filesystem::path texts = dir / (std::string(encoding) + ".mdb");
    RawDb raw(texts, true);
    raw.Exec(std::string("PRAGMA encoding = '") + encoding + "'; CREATE TABLE u (n, c)");
    for (size_t i = 0; i < std::size(cases); ++i) {
      raw.Exec("INSERT INTO u VALUES (" + std::to_string(i) + ", CAST(X'" + cases[i].stored +
               "' AS TEXT))");
    }
    raw.Exec("INSERT INTO u VALUES (100, NULL), (101, 7), (102, 1.5), (103, X'E795AA')");
    auto db = engine.Open(texts, "");
    const std::string sql = "SELECT n, c FROM u ORDER BY n";
    const std::vector<DbRow> wide = db->Query(sql, {});
    std::vector<DbUtf8Row> narrow;
    db->QueryEachUtf8(sql, {}, [&](const DbUtf8Row& row) { narrow.push_back(row); });
    ASSERT_EQ(narrow.size(), wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(narrow[i].size(), 2u);
      EXPECT_EQ(narrow[i][0], DbUtf8Value(std::get<int64_t>(wide[i][0])));
      const DbValue& text = wide[i][1];
      if (const auto* t = std::get_if<std::u16string>(&text)) {
        EXPECT_EQ(narrow[i][1], DbUtf8Value(TextToColumnUtf8(*t)));
      } else {
        EXPECT_EQ(narrow[i][1].index(), text.index());
      }
      if (i < std::size(cases) && cases[i].as_stored && encoding == std::string("UTF-8")) {
        std::string bytes;
        for (const char* h = cases[i].stored; *h != 0; h += 2) {
          bytes.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
        }
        EXPECT_EQ(narrow[i][1], DbUtf8Value(bytes));
      }
    }
  }
}

// The lock wait reads a clock that the test steps by 100 ms at each look; the other program
// holds its lock until the wait has looked at the clock a number of times, or for good.
TEST_F(SqliteEngineTest, ALockHeldPastTheBoundFailsAfterOneNoticeAndAShortOneIsNotNoticed) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    int bound_ms;
    int held_for_looks;  // 0: until the wait has ended
    int clock_stops_after;
    int notices;
    bool fails;
  };
  for (const Case c : {Case{"held past the bound", 1500, 0, 1000, 1, true},
                       Case{"held for 200 ms", 3000, 3, 3, 0, false}}) {
    SCOPED_TRACE(c.what);
    SqliteEngine bounded(c.bound_ms);
    std::atomic<int> looks{0};
    bounded.SetLockWaitClock([&looks, &c] {
      const int n = std::min(++looks, c.clock_stops_after);
      return std::chrono::steady_clock::time_point{} + milliseconds(100) * n;
    });
    auto db = bounded.Open(file, kPassword);
    int notices = 0;
    db->SetLockWaitNotice([&notices] { ++notices; });
    std::atomic<bool> locked{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
      RawDb raw(file);
      raw.Exec("BEGIN IMMEDIATE; INSERT INTO t (e) VALUES ('other');");
      locked = true;
      testing::WaitUntil(
          [&] { return done || (c.held_for_looks > 0 && looks >= c.held_for_looks); });
      raw.Exec("ROLLBACK");
    });
    ASSERT_TRUE(testing::WaitUntil([&locked] { return locked.load(); }));
    bool failed = false;
    try {
      db->Begin();
      db->Commit();
    } catch (const DatabaseError& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
    }
    done = true;
    other.join();
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(notices, c.notices);
    // It waited: the lock was found held and the clock read more than once.
    EXPECT_GE(looks, c.fails ? c.bound_ms / 100 : c.held_for_looks);
  }
}

TEST_F(SqliteEngineTest, OpenRefusesWhatIsNoWritableDatabase) {
  const std::filesystem::path missing = dir / "none" / "mAgicTV5.mdb";
  const std::filesystem::path text = dir / "text.mdb";
  WriteFile(text, "Standard Jet DB, or anything else that is not SQLite........................");
  struct Case {
    std::filesystem::path file;
    std::string reason;
  };
  for (const bool read_only : {false, true}) {
    for (const Case& c : {Case{missing, "unable to open database file"},
                          Case{dir / "absent.mdb", "unable to open database file"},
                          Case{text, "file is not a database"}}) {
      try {
        read_only ? engine.OpenReadOnly(c.file, kPassword) : engine.Open(c.file, kPassword);
        ADD_FAILURE() << "opened " << c.file << (read_only ? " read-only" : "");
      } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "番組表の D/B を使えません guide database " + c.file.string() + ": " + c.reason);
        EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos);
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.mdb"));  // never created
  EXPECT_EQ(ReadFile(text).substr(0, 8), "Standard");
}

TEST_F(SqliteEngineTest, OpenRefusesWriteProtectedFile) {
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  const int status = RunAsUnprivileged([&] {
    try {
      engine.Open(file, kPassword);
      return 10;
    } catch (const DatabaseError& e) {
      return std::string(e.what()) == "番組表の D/B を使えません guide database " + file.string() +
                                          ": attempt to write a readonly database"
                 ? 0
                 : 11;
    }
  });
  EXPECT_EQ(status, 0);
}

// Gives the folder its mode back at the end of the scope, so that it can be cleaned up.
struct FolderMode {
  ~FolderMode() { chmod(folder.c_str(), 0755); }
  const std::filesystem::path& folder;
};

TEST_F(SqliteEngineTest, OpenReadOnlyReadsWhatTheUserMayNotWriteAndWritesNothing) {
  RawDb(file).Exec("INSERT INTO t (e) VALUES ('stored')");
  const std::vector<DbRow> stored{DbRow{std::u16string(u"stored")}};
  {
    // Even where the user may write, nothing is written through the connection.
    auto db = engine.OpenReadOnly(file, kPassword);
    EXPECT_EQ(db->Query("SELECT e FROM t", {}), stored);
    try {
      db->Execute("INSERT INTO t (e) VALUES (?)", {std::u16string(u"new")});
      ADD_FAILURE() << "wrote through a read-only connection";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("attempt to write a readonly database"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(RawDb(file).Rows("SELECT e FROM t"), (Rows{{"stored"}}));

  // Closed to this user's writes; as nobody when the tests run as root, whom no mode bit stops.
  struct Case {
    const char* name;
    mode_t file_mode;
    mode_t folder_mode;
  };
  const Case cases[] = {
      {"a write-protected file", 0444, 0755},
      {"a writable file in a folder closed to writes", 0666, 0555},
      {"a write-protected file in a folder closed to writes", 0444, 0555},
  };
  FolderMode restore{dir.path()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), c.folder_mode), 0);
    const std::string pristine = ReadFile(file);
    const int status = RunAsUnprivileged([&] {
      // The case is what it says: a read-write open cannot write.
      try {
        engine.Open(file, kPassword)->Execute("INSERT INTO t (e) VALUES ('x')", {});
        return 10;
      } catch (const DatabaseError&) {
      }
      try {
        return engine.OpenReadOnly(file, kPassword)->Query("SELECT e FROM t", {}) == stored ? 0
                                                                                            : 11;
      } catch (const DatabaseError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 12;
      }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(file), pristine);
  }
}

// What reading needs done first and a reader may not do is refused with what it is, and left
// undone.
TEST_F(SqliteEngineTest, OpenReadOnlySaysWhatReadingNeedsFirstAndDoesNotDoIt) {
  const std::string journal = file.string() + "-journal";
  ASSERT_TRUE(testing::LeaveInterruptedWrite(file));
  const std::string file_bytes = ReadFile(file);
  const std::string journal_bytes = ReadFile(journal);
  // Whoever the user: only a writer undoes an interrupted write.
  try {
    engine.OpenReadOnly(file, kPassword);
    ADD_FAILURE() << "opened past an interrupted write";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(": an interrupted write left " + journal +
                                         ", which must be undone before the database reads"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(ReadFile(file), file_bytes);
  EXPECT_EQ(ReadFile(journal), journal_bytes);
  // A writer's open undoes it, and the reader then reads the database as it was.
  engine.Open(file, kPassword)->Query("SELECT count(*) FROM t", {});
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(engine.OpenReadOnly(file, kPassword)
                ->Query("SELECT count(*) FROM sqlite_schema WHERE name = 'spill'", {}),
            (std::vector<DbRow>{DbRow{int64_t{0}}}));

  // A write-ahead log's index (-shm) is made by the first to open the database; a reader that
  // may not write in the folder cannot, but reads beside a writer that made it.
  RawDb(file).Exec("PRAGMA journal_mode = WAL");
  ASSERT_FALSE(std::filesystem::exists(file.string() + "-shm"));
  FolderMode restore{dir.path()};
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const int alone = RunAsUnprivileged([&] {
    try {
      engine.OpenReadOnly(file, kPassword)->Query("SELECT count(*) FROM t", {});
      return 10;
    } catch (const DatabaseError& e) {
      const std::string what = e.what();
      const std::string lacking = "the index " + file.string() +
                                  "-shm of its write-ahead log) cannot be made in a folder this "
                                  "user may not write";
      return what.find(lacking) != std::string::npos ? 0 : 11;
    }
  });
  EXPECT_EQ(alone, 0);
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  RawDb writer(file);
  writer.Exec("INSERT INTO t (e) VALUES ('beside')");
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const int beside = RunAsUnprivileged([&] {
    try {
      return engine.OpenReadOnly(file, kPassword)->Query("SELECT e FROM t", {}) ==
                     std::vector<DbRow>{DbRow{std::u16string(u"beside")}}
                 ? 0
                 : 10;
    } catch (const DatabaseError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 11;
    }
  });
  EXPECT_EQ(beside, 0);
}

TEST_F(SqliteEngineTest, CompactReplacesTheFileWithASmallerOneWithTheSameRows) {
  RawDb(file).Exec(
      "INSERT INTO t (e) VALUES ('one'), ('two'); CREATE TABLE pad (x); INSERT INTO pad "
      "SELECT zeroblob(4000) FROM (SELECT 1 UNION SELECT 2 UNION SELECT 3); DROP TABLE pad;");
  const std::filesystem::path copy = dir / "g.mdb.tmp";
  const auto size_before = std::filesystem::file_size(file);
  // Nobody else gets at the database while the copy is made: a write then would be lost.
  int other_write = SQLITE_OK;
  engine.SetCompactFaultHook([&](SqliteEngine::CompactStep step, const std::filesystem::path&) {
    if (step != SqliteEngine::CompactStep::kCopy) return;
    sqlite3* other = nullptr;
    sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
    other_write =
        sqlite3_exec(other, "INSERT INTO t (e) VALUES ('lost')", nullptr, nullptr, nullptr);
    sqlite3_close_v2(other);
  });
  engine.Compact(file, copy, kPassword);
  EXPECT_EQ(other_write, SQLITE_BUSY);
  EXPECT_EQ(RawDb(file).Rows("SELECT e FROM t ORDER BY e"), (Rows{{"one"}, {"two"}}));
  EXPECT_LT(std::filesystem::file_size(file), size_before);
  EXPECT_FALSE(std::filesystem::exists(copy));
  RawDb(file).Exec("INSERT INTO t (e) VALUES ('after')");  // the lock went with the compaction

  // An empty file under the copy's name would do for VACUUM INTO; it is not this call's.
  engine.SetCompactFaultHook({});
  WriteFile(copy, "");
  EXPECT_THROW(engine.Compact(file, copy, kPassword), DatabaseError);
  EXPECT_TRUE(std::filesystem::exists(copy));
}

// The engine's own shape of a day's write (savepoints, one scan for the day's rows) on tables
// made WITHOUT ROWID: the scan is left out, the plain deletions serve.
TEST_F(SqliteEngineTest, ADayOfSeveralStationsOnTablesWithoutRowIds) {
  std::filesystem::remove(file);
  testing::CreateRowlessGuideDb(file);
  const std::vector<std::u16string> codes = {u"0101", u"0104", u"0111"};
  for (const std::u16string mark : {u"一回目 ", u"二回目 "}) {
    auto db = engine.Open(file, "");
    ASSERT_TRUE(db->HasSavepoints());
    for (std::vector<StationDay>& days : testing::StationWeek(DateTime{2026, 2, 2}, codes, mark)) {
      WriteStationDays(*db, days);
      for (const StationDay& day : days) EXPECT_TRUE(day.result.written);
    }
  }
  EXPECT_EQ(RawDb(file).Rows("SELECT count(*) FROM station"), (Rows{{"21"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT count(*) FROM event WHERE event_content LIKE '二回目 %'"),
            (Rows{{"42"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT count(*) FROM event"), (Rows{{"42"}}));
}

// The rows a connection writes are found by its next deletions of their day, whether their ids
// follow one another or lie far apart (the table's largest id taken, new rows get random ones).
TEST_F(SqliteEngineTest, KeyedDeletionsFindTheRowsThisConnectionWroteWhereverTheirIds) {
  const DateTime day{2026, 2, 3};
  const std::string insert =
      "INSERT INTO event (station_code, event_code, start_date) VALUES (?, ?, ?)";
  for (const bool largest_id_taken : {false, true}) {
    SCOPED_TRACE(largest_id_taken ? "ids far apart" : "ids in a run");
    auto work = [&](const std::filesystem::path& f, bool engine_form) {
      CreateGuideDb(f);
      RawDb(f).Exec(
          "DROP INDEX event_by_station_date; DROP INDEX event_by_date;"
          "INSERT INTO event (station_code, event_code, start_date) VALUES "
          "('0101', 'old', '2026-02-03 00:00:00');");
      if (largest_id_taken) {
        RawDb(f).Exec(
            "INSERT INTO event (rowid, station_code, event_code, start_date) VALUES "
            "(9223372036854775807, '0909', 'top', '2026-02-01 00:00:00')");
      }
      auto db = engine.Open(f, "");
      auto deletion = [&]() -> std::unique_ptr<KeyedDeletion> {
        if (engine_form) return db->KeyedDelete("event", "station_code", "start_date", day);
        return std::make_unique<PlainKeyedDeletion>(*db, "event", "station_code", "start_date",
                                                    day);
      };
      for (const char16_t* round : {u"1-", u"2-"}) {
        db->Begin();
        auto replace = deletion();
        for (const char16_t* station : {u"0101", u"0202"}) {
          replace->Delete(std::u16string(station));
          for (int p = 0; p < 12; ++p) {
            // A row of another day among them, which no deletion of this day may take.
            if (p == 6) {
              db->Execute(insert,
                          {std::u16string(station), round + std::u16string(station) + u"-next",
                           DateTime{2026, 2, 4}});
            }
            db->Execute(insert, {std::u16string(station),
                                 round + std::u16string(station) + u"-" + Decimal(p), day});
          }
        }
        db->Commit();
      }
    };
    const std::filesystem::path engine_file = dir / "engine.mdb";
    const std::filesystem::path plain_file = dir / "plain.mdb";
    std::filesystem::remove(engine_file);
    std::filesystem::remove(plain_file);
    work(engine_file, true);
    work(plain_file, false);
    const std::string all =
        "SELECT station_code, event_code, start_date FROM event "
        "ORDER BY event_code";
    EXPECT_EQ(RawDb(engine_file).Rows(all), RawDb(plain_file).Rows(all));
    EXPECT_EQ(RawDb(engine_file)
                  .Rows("SELECT count(*) FROM event WHERE start_date = "
                        "'2026-02-03 00:00:00' AND event_code LIKE '2-%'"),
              (Rows{{"24"}}));
    EXPECT_EQ(RawDb(engine_file)
                  .Rows("SELECT count(*) FROM event WHERE start_date = "
                        "'2026-02-03 00:00:00'"),
              (Rows{{"24"}}));
  }
}

TEST_F(SqliteEngineTest, KeyedDeletionsOfSeveralDaysDeleteWhatThePlainFormDeletes) {
  // The programmes of three days and a day before, without the indexes, and a table whose
  // station codes are stored as numbers.
  auto seed = [](const std::filesystem::path& f) {
    CreateGuideDb(f);
    RawDb(f).Exec(
        "DROP INDEX event_by_station_date; DROP INDEX event_by_date;"
        "CREATE TABLE numbered (station_code INTEGER, start_date DATETIME);"
        "INSERT INTO numbered VALUES (101, '2026-02-03 00:00:00'), (101, '2026-02-04 00:00:00');"
        "INSERT INTO event (station_code, event_code, start_date) VALUES "
        "('0101', 'p', '2026-02-02 00:00:00'), ('0101', 'a1', '2026-02-03 00:00:00'), "
        "('0202', 'b1', '2026-02-03 00:00:00'), ('0101', 'a2', '2026-02-04 00:00:00'), "
        "('0202', 'b2', '2026-02-04 00:00:00'), ('0202', 'b3', '2026-02-04 00:00:00'), "
        "('0303', 'c5', '2026-02-05 00:00:00');");
  };
  const DateTime day0{2026, 2, 2}, day1{2026, 2, 3}, day2{2026, 2, 4}, day3{2026, 2, 5};
  const std::string insert =
      "INSERT INTO event (station_code, event_code, start_date) VALUES (?, ?, ?)";
  // The same work on two copies: with the engine's deletions and with the plain form.
  auto work = [&](const std::filesystem::path& f, bool engine_form) {
    auto db = engine.Open(f, "");
    auto deletion = [&](const char* table, const DateTime& day) -> std::unique_ptr<KeyedDeletion> {
      if (engine_form) return db->KeyedDelete(table, "station_code", "start_date", day);
      return std::make_unique<PlainKeyedDeletion>(*db, table, "station_code", "start_date", day);
    };
    db->Begin();
    auto first = deletion("event", day1);
    first->Delete(std::u16string(u"0101"));
    db->Execute(insert, {std::u16string(u"0101"), std::u16string(u"n1"), day1});
    first->Delete(std::u16string(u"0202"));
    db->Commit();
    // Another program adds a programme of the second day between the transactions.
    RawDb(f).Exec(
        "INSERT INTO event (station_code, event_code, start_date) VALUES "
        "('0101', 'late', '2026-02-04 00:00:00')");
    db->Begin();
    // This connection adds one outside any deletion; a savepoint undone brings rows back.
    db->Execute(insert, {std::u16string(u"0202"), std::u16string(u"own"), day2});
    auto second = deletion("event", day2);
    db->SavepointBegin();
    second->Delete(std::u16string(u"0202"));
    db->SavepointUndo();
    second->Delete(std::u16string(u"0202"));
    second->Delete(std::u16string(u"0101"));
    // The id of the last row deleted goes to a programme of another day and station.
    db->Execute(insert, {std::u16string(u"0404"), std::u16string(u"d5"), day3});
    second->Delete(std::u16string(u"0101"));
    // A row written after the day's deletions were made, under an id no row had.
    db->Execute(
        "INSERT INTO event (rowid, station_code, event_code, start_date) VALUES (100, ?, ?, ?)",
        {std::u16string(u"0202"), std::u16string(u"own2"), day2});
    second->Delete(std::u16string(u"0202"));
    deletion("event", day3)->Delete(std::u16string(u"0303"));
    deletion("event", day0)->Delete(std::u16string(u"0202"));
    deletion("numbered", day1)->Delete(std::u16string(u"0101"));
    db->Commit();
  };
  const std::filesystem::path plain = dir / "plain.mdb";
  seed(file);
  seed(plain);
  work(file, true);
  work(plain, false);
  const std::string all =
      "SELECT station_code, event_code, start_date FROM event ORDER BY event_code";
  EXPECT_EQ(RawDb(file).Rows(all), RawDb(plain).Rows(all));
  EXPECT_EQ(RawDb(file).Rows(all), (Rows{{"0404", "d5", "2026-02-05 00:00:00"},
                                         {"0101", "n1", "2026-02-03 00:00:00"},
                                         {"0101", "p", "2026-02-02 00:00:00"}}));
  EXPECT_EQ(RawDb(file).Rows("SELECT start_date FROM numbered"), (Rows{{"2026-02-04 00:00:00"}}));
}

}  // namespace
}  // namespace norvex
