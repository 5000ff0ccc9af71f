// The backups of a real SQLite database; the rest of the backup rotation is in
// backups_test.cpp, which the Windows build runs too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/text.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "shell/backups.h"
#include "tests/support/failing_engine.h"
#include "tests/support/test_support.h"
#include "tests/support/test_window.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::FailingEngine;
using testing::SweepCallFailures;
using testing::TempDir;
using testing::TestWindow;
using testing::WriteFile;

// Returns "ok" only when SQLite finds the file sound. Result rows are appended one after another,
// so a list of problems, an error message or "cannot open" can never compare equal to "ok". The
// read-only open keeps a missing file from being created as an empty database that would then
// pass.
std::string IntegrityCheck(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string verdict = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    verdict.clear();
    // SQLite reads the file lazily, so a file that is no database can still open without error and
    // fail only here, at the first statement that reads it.
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "NULL";
          // Zero tells sqlite3_exec to go on to the next row; any other value would abort the
          // check.
          return 0;
        },
        &verdict, nullptr);
    // No row at all means the statement itself failed. The error text must be fetched before the
    // close, as it belongs to the connection.
    if (verdict.empty()) verdict = sqlite3_errmsg(db);
  }
  // Reached after a failed open too, because SQLite usually hands out a handle even then; closing
  // a null one does nothing.
  sqlite3_close(db);
  return verdict;
}

// The file must hold an event table. The count is taken as an int64_t from the first column of the
// first row; std::get throws if the variant holds another type.
int64_t RowCount(const fs::path& file) {
  SqliteEngine engine;
  auto db = engine.Open(file, "");
  return std::get<int64_t>(db->Query("SELECT count(*) FROM event", {})[0][0]);
}

TEST(BackupsOfARealDatabaseTest, TheNewestCopyIsConsistentAfterAWriterWasKilledMidWrite) {
  TempDir dir;
  const fs::path database = dir / "mAgicTV5.mdb";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE event (event_code INTEGER PRIMARY KEY, title TEXT);"
                           "CREATE INDEX event_title ON event (title);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 2000) INSERT INTO event SELECT i, printf('番組%08d', i) "
                           "FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the fork below, since a SQLite connection must not be carried into a child
    // process. The child opens its own.
    sqlite3_close(db);
  }
  // A writer in the middle of a large transaction, with a cache small enough that its changes
  // spill into the file, killed outright: its journal stays hot beside the database.
  int ready[2];
  // The pipe orders the two processes: the child writes one byte after its statements have run,
  // and the parent blocks in read until then, so the kill cannot come before the transaction has
  // changed anything.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    // There is no COMMIT: the 2000 changed titles and the 28000 added rows (2001 to 30000) all
    // belong to the unfinished transaction and must be missing from the backup.
    sqlite3_exec(db,
                 "PRAGMA cache_size = 5; BEGIN; UPDATE event SET title = title || 'x';"
                 "WITH RECURSIVE n(i) AS (SELECT 2001 UNION ALL SELECT i + 1 FROM n WHERE i < "
                 "30000) INSERT INTO event SELECT i, printf('追加%08d', i) FROM n;",
                 nullptr, nullptr, nullptr);
    [[maybe_unused]] const ssize_t n = write(ready[1], "w", 1);
    // Keeps the process, and with it the open transaction, alive until the signal arrives.
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // SIGKILL cannot be caught, so the child gets no chance to roll back or to remove its journal.
  kill(writer, SIGKILL);
  // Waiting until the child is gone also means that its file locks are released before the
  // rotation opens the database.
  waitpid(writer, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // The += appends to the file name itself; the / operator would make a path below the database
  // file.
  fs::path journal = database;
  journal += "-journal";
  ASSERT_TRUE(fs::exists(journal));
  ASSERT_GT(fs::file_size(journal), 0u);
  // The file alone, as a plain copy takes it, is not a consistent database.
  const fs::path plain = dir / "plain-copy.mdb";
  // Must come before the rotation: opening the database for reading lets SQLite roll the hot
  // journal back and so repair the file. The copy has another name, so SQLite finds no journal for
  // it.
  fs::copy_file(database, plain);
  EXPECT_NE(IntegrityCheck(plain), "ok");

  TestWindow window;
  SqliteEngine engine;
  RotateBackups(Utf8ToText(dir.path().string()) + u"/", window, engine, "");
  const fs::path newest = dir / "mAgicTV5.mdb.norvex01";
  ASSERT_TRUE(fs::exists(newest));
  EXPECT_EQ(IntegrityCheck(newest), "ok");
  EXPECT_EQ(RowCount(newest), 2000);  // as the database stood before the killed transaction
  // Nothing is left of the copy's temporary name or its journal.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  // A file that is no database gives no copy, nothing is thrown, and the good copy stays where it
  // was instead of moving up a generation.
  WriteFile(database, "not a database");
  // The journal belongs to the old content, not to the bytes just written. fs::remove accepts a
  // file that is already gone, so it doesn't matter whether the rotation has used the journal up.
  fs::remove(journal);
  RotateBackups(Utf8ToText(dir.path().string()) + u"/", window, engine, "");
  EXPECT_EQ(IntegrityCheck(newest), "ok");
  // A rotation that had moved the copies before noticing the bad file would have left the good
  // copy under this name.
  EXPECT_FALSE(fs::exists(dir / "mAgicTV5.mdb.norvex02"));
  EXPECT_TRUE(window.Items(Control::List1).back().starts_with(u"MDBバックアップができないので"));
}

TEST(BackupsOfARealDatabaseTest, ADamagedDatabaseAtEveryStartLeavesTheFiveGoodCopies) {
  TempDir dir;
  const fs::path database = dir / "mAgicTV5.mdb";
  const std::u16string folder = Utf8ToText(dir.path().string()) + u"/";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE event (event_code INTEGER PRIMARY KEY, title TEXT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  TestWindow window;
  SqliteEngine engine;
  // One row is added before each rotation, so the row count tells the copies apart: the first
  // start saves 1 row, the fifth saves 5.
  for (int start = 1; start <= 5; ++start) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "INSERT INTO event (title) VALUES ('番組')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    RotateBackups(folder, window, engine, "");
  }
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Zero bytes are a case of their own because SQLite takes an empty file for a valid, empty
  // database, so opening it raises no error.
  for (const Case& c : {Case{"zero bytes", ""}, Case{"not a database", std::string(4096, 'x')}}) {
    SCOPED_TRACE(c.what);
    WriteFile(database, c.bytes);
    // Five damaged starts are as many as there are generations: if each moved the copies up by
    // one, no good copy would remain.
    for (int start = 1; start <= 5; ++start) {
      const size_t lines = window.Items(Control::List1).size();
      RotateBackups(folder, window, engine, "");
      // The window is shared by all the starts, so the lines are counted from before this one: a
      // failed rotation adds two, the failure last.
      ASSERT_EQ(window.Items(Control::List1).size(), lines + 2);
      EXPECT_TRUE(
          window.Items(Control::List1)
              .back()
              .starts_with(
                  u"MDBバックアップができないので、今までのバックアップをそのまま残します: "));
    }
    for (int generation = 1; generation <= 5; ++generation) {
      const fs::path copy = dir / ("mAgicTV5.mdb.norvex0" + std::to_string(generation));
      EXPECT_EQ(IntegrityCheck(copy), "ok") << generation;
      // The newest copy, generation 1, has 6 - 1 = 5 rows and the oldest, generation 5, has 6 - 5
      // = 1, just as before the damaged starts.
      EXPECT_EQ(RowCount(copy), 6 - generation) << generation;
    }
  }
}

TEST(BackupsOfARealDatabaseTest, AWriteAheadLogDatabaseIsCopiedWithWhatItsLogHolds) {
  TempDir dir;
  const fs::path database = dir / "mAgicTV5.mdb";
  // A connection left open keeps its committed rows in the log, not yet in the file.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &writer), SQLITE_OK);
  // Turning the automatic checkpoint off keeps SQLite from moving the log's pages into the main
  // file once the log grows.
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE event (event_code INTEGER PRIMARY KEY, title TEXT);"
                         "CREATE TABLE station (station_code TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 1500) INSERT INTO event SELECT i, printf('番組%08d', i) "
                         "FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  fs::path wal = database;
  wal += "-wal";
  ASSERT_GT(fs::file_size(wal), 0u);

  TestWindow window;
  SqliteEngine engine;
  RotateBackups(Utf8ToText(dir.path().string()) + u"/", window, engine, "");
  // Closed only after the rotation, because closing the last connection checkpoints the log into
  // the file, and the case under test would be gone.
  sqlite3_close(writer);
  const fs::path newest = dir / "mAgicTV5.mdb.norvex01";
  ASSERT_TRUE(fs::exists(newest));
  EXPECT_EQ(IntegrityCheck(newest), "ok");
  // A copy of the main file alone would lack these rows, which were still in the log.
  EXPECT_EQ(RowCount(newest), 1500);
  EXPECT_EQ(window.Items(Control::List1).size(), 1u);
}

TEST(BackupsOfARealDatabaseTest, TheCopyIsTheDatabaseFileAsItStands) {
  TempDir dir;
  const fs::path database = dir / "mAgicTV5.mdb";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // Deleting every third of 3000 rows leaves 2000 and gaps inside the file. A copy that rewrote
    // the rows compactly would hold the same data but differ in its bytes.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE event (event_code INTEGER PRIMARY KEY, title TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 3000) INSERT INTO event SELECT i, printf('番組%08d', i) "
                           "FROM n; DELETE FROM event WHERE event_code % 3 = 0;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  TestWindow window;
  SqliteEngine engine;
  RotateBackups(Utf8ToText(dir.path().string()) + u"/", window, engine, "");
  const fs::path newest = dir / "mAgicTV5.mdb.norvex01";
  ASSERT_TRUE(fs::exists(newest));
  EXPECT_EQ(testing::ReadFile(newest), testing::ReadFile(database));
  EXPECT_EQ(RowCount(newest), 2000);
  // The database is still the engine's to write: the copy left no lock behind.
  auto db = engine.Open(database, "");
  EXPECT_EQ(db->Execute("INSERT INTO event (title) VALUES ('後')"), ExecResult::kDone);
}

// Whichever database call fails, the five copies stay as they were, byte for byte, nothing of the
// new copy is left, and the log says why; once no call fails, the rotation is done.
TEST(BackupsOfARealDatabaseTest, AFailureAtAnyDatabaseCallKeepsTheFiveCopiesWhole) {
  TempDir dir;
  const fs::path database = dir / "mAgicTV5.mdb";
  const std::u16string folder = Utf8ToText(dir.path().string()) + u"/";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE event (event_code INTEGER PRIMARY KEY, title TEXT);"
                           "INSERT INTO event (title) VALUES ('今の番組')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto copy = [&](int generation) {
    return dir / ("mAgicTV5.mdb.norvex0" + std::to_string(generation));
  };
  // Each copy's text names its own generation, so a file that was moved, lost or overwritten shows
  // at once.
  auto seed = [&] {
    for (int generation = 1; generation <= 5; ++generation) {
      WriteFile(copy(generation), "generation " + std::to_string(generation));
    }
  };
  auto folder_names = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  seed();
  // Taken with all five copies in place. The same list is expected after a success as well, since
  // the oldest copy drops out when the new one comes in.
  const std::vector<std::string> old_names = folder_names();
  const std::string old_database = testing::ReadFile(database);

  SqliteEngine sqlite;
  FailingEngine failing(sqlite);
  const int failures = SweepCallFailures(failing, [&](int) {
    // Seeded anew for each run, as a rotation that succeeds shifts the files. The window is new
    // too, so the log holds this run's lines only.
    seed();
    TestWindow window;
    RotateBackups(folder, window, failing, "");
    const std::vector<std::u16string> log = window.Items(Control::List1);
    EXPECT_EQ(testing::ReadFile(database), old_database);
    if (failing.failed()) {
      for (int generation = 1; generation <= 5; ++generation) {
        EXPECT_EQ(testing::ReadFile(copy(generation)), "generation " + std::to_string(generation))
            << generation;
      }
      EXPECT_EQ(folder_names(), old_names);
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log.back(),
                u"MDBバックアップができないので、今までのバックアップをそのまま残します: " +
                    Utf8ToText(FailingEngine::kFailure));
    } else {
      EXPECT_EQ(testing::ReadFile(copy(1)), old_database);
      for (int generation = 2; generation <= 5; ++generation) {
        // Each old copy has moved up by one: norvex02 now holds "generation 1", norvex05 holds
        // "generation 4", and "generation 5" is gone.
        EXPECT_EQ(testing::ReadFile(copy(generation)),
                  "generation " + std::to_string(generation - 1))
            << generation;
      }
      EXPECT_EQ(folder_names(), old_names);
      EXPECT_EQ(log.size(), 1u);
    }
  });
  // Guards against a sweep in which no call ever failed, which would leave the failure branch
  // above unchecked.
  EXPECT_GE(failures, 1);
}

}  // namespace
}  // namespace norvex
