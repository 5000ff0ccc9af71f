#include "guidedb/maintenance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/jet_lock_limit.h"
#include "tests/support/platform_charset.h"
#include "tests/support/test_support.h"
#include "tools/guidedb/sample_autores.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::CreateGuideDb;
using testing::RawDb;
using testing::ReadFile;
using testing::RecordingShell;
using testing::TempDir;
using testing::WriteFile;
using Rows = std::vector<std::vector<std::string>>;
using Result = MaintenanceOutcome::Result;
using Step = SqliteEngine::CompactStep;
// A command run on an engine, its other arguments bound.
using Command = std::function<MaintenanceOutcome(DatabaseEngine&)>;

// Every file under a folder with its bytes.
std::map<std::string, std::string> Files(const fs::path& dir) {
  // Keyed by full path and holding regular files only: comparing two of these maps finds an added,
  // removed or altered file, but not an added empty folder.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
  }
  return files;
}

// The members initialise in the order they are declared, before the constructor body runs: dir_
// first, then the paths built from it, then engine_ and the guard that wraps it. Moving guard_
// above engine_ or db_file_ above db_dir_ would use a member before it exists.
class MaintenanceTest : public ::testing::Test {
 protected:
  MaintenanceTest() {
    fs::create_directories(db_dir_);
    CreateGuideDb(db_file_);
    // Yesterday, today and tomorrow of the 3rd for two stations; autores is never touched.
    RawDb(db_file_).Exec(
        "INSERT INTO station (station_code, station_name, start_date, link_station_code) VALUES "
        "('0101', 'NHK', '2024-05-02 00:00:00', '0101'), ('0101', 'NHK', '2024-05-03 00:00:00', "
        "'0101'), ('0102', 'ETV', '2024-05-03 00:00:00', '0102'), "
        "('0102', 'ETV', '2024-05-04 00:00:00', '0102');"
        "INSERT INTO event (station_code, event_code, start_date) VALUES "
        "('0101', 'A', '2024-05-02 00:00:00'), ('0101', 'B', '2024-05-03 00:00:00'), "
        "('0102', 'C', '2024-05-02 23:59:59'), ('0102', 'D', '2024-05-04 00:00:00');" +
        guidedb::SampleAutoresSql(2));
  }

  // Opens its own connection for each read, so it sees what the file holds after a command and not
  // a command's uncommitted state. The sorting makes the expected rows independent of the order in
  // which they were stored.
  Rows Table(const std::string& table) {
    return RawDb(db_file_).Rows("SELECT station_code, start_date FROM " + table +
                                " ORDER BY station_code, start_date");
  }
  // The name under which compaction builds its copy, beside the database. Tests look here for
  // leftovers, and one puts a file here beforehand.
  fs::path Copy() const { return db_dir_ / "mAgicTV5.mdb.tmp"; }
  fs::path Export() const { return dir_ / "autores.prn"; }

  // Each command as the menu runs it: the station 0101, the days before the 3rd.
  Command ExportRows() {
    // The lambda holds this and not a copy of guide_, so a lock_wait_notice set after the Command
    // was made still takes effect when it runs.
    return [this](DatabaseEngine& e) { return ExportAutores(e, guide_, charset_, Export()); };
  }
  Command Station(std::u16string code) {
    // The code is captured by value because the Command outlives this call's parameter.
    return [this, code](DatabaseEngine& e) { return DeleteStationDays(e, guide_, code); };
  }
  Command Before(DateTime day) {
    return [this, day](DatabaseEngine& e) {
      // The deletion takes a function that answers the day, not a day; this one gives the same
      // answer however often it is asked.
      return DeleteDaysBefore(e, guide_, [day] { return day; });
    };
  }
  Command Everything() {
    return [this](DatabaseEngine& e) { return DeleteAllDays(e, guide_); };
  }
  Command Compact() {
    return [this](DatabaseEngine& e) { return CompactGuide(e, guide_); };
  }

  TempDir dir_;
  fs::path db_dir_ = dir_ / "epg";
  fs::path db_file_ = db_dir_ / "mAgicTV5.mdb";
  // The password is a recognisable text so that a test can search failure messages for it.
  GuideFile guide_{db_file_, "pw5678", {}};
  PlatformCharset charset_;
  // A lock wait of 100 instead of the default, so that the test with a locked database gets its
  // failure without the long wait.
  SqliteEngine engine_{100};
  // Every command reaches the database through it: Access SQL only.
  testing::AccessSqlGuard guard_{engine_};
};

// Four events and four station rows are stored, so the number of deleted rows follows from what
// each case expects to remain: station 0101 leaves 2 and 2, hence 4 deleted; before the 3rd leaves
// 2 and 3, hence 3; everything deletes 8.
TEST_F(MaintenanceTest, DeletionsTouchOnlyEventAndStation) {
  const Rows all_events = Table("event");
  const Rows all_stations = Table("station");
  const Rows autores = RawDb(db_file_).Rows("SELECT * FROM autores");
  struct Case {
    const char* name;
    Command command;
    Rows events;
    Rows stations;
  };
  const Case cases[] = {
      {"0101",
       Station(u"0101"),
       {{"0102", "2024-05-02 23:59:59"}, {"0102", "2024-05-04 00:00:00"}},
       {{"0102", "2024-05-03 00:00:00"}, {"0102", "2024-05-04 00:00:00"}}},
      {"0102",
       Station(u"0102"),
       {{"0101", "2024-05-02 00:00:00"}, {"0101", "2024-05-03 00:00:00"}},
       {{"0101", "2024-05-02 00:00:00"}, {"0101", "2024-05-03 00:00:00"}}},
      // The day's rows stay; a time of day before midnight does not make a row the day's.
      {"before the 3rd",
       Before({2024, 5, 3}),
       {{"0101", "2024-05-03 00:00:00"}, {"0102", "2024-05-04 00:00:00"}},
       {{"0101", "2024-05-03 00:00:00"},
        {"0102", "2024-05-03 00:00:00"},
        {"0102", "2024-05-04 00:00:00"}}},
      {"everything", Everything(), {}, {}},
  };
  const std::string pristine = ReadFile(db_file_);
  // As one transaction, and where Jet's lock limit holds (here two rows a transaction): in
  // pieces, none of them over the bound, to the same end.
  for (const size_t bound : {0, 2}) {
    testing::JetLockLimit jet(guard_, bound, bound);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", bound " + std::to_string(bound));
      WriteFile(db_file_, pristine);
      const size_t before = jet.transactions().size();
      const MaintenanceOutcome outcome = c.command(jet);
      EXPECT_EQ(outcome.result, Result::kDone) << TextToUtf8(outcome.failure);
      EXPECT_EQ(Table("event"), c.events);
      EXPECT_EQ(Table("station"), c.stations);
      EXPECT_EQ(RawDb(db_file_).Rows("SELECT * FROM autores"), autores);
      const std::vector<size_t> transactions(jet.transactions().begin() + before,
                                             jet.transactions().end());
      size_t rows = 0;
      for (size_t n : transactions) rows += n;
      // Every deleted row must be accounted for in exactly one transaction; the sum would be off
      // if a piece were rolled back and repeated or changed a row twice.
      EXPECT_EQ(rows,
                all_events.size() + all_stations.size() - c.events.size() - c.stations.size());
      if (bound == 0) {
        EXPECT_EQ(transactions.size(), 1u);
      } else {
        // Strictly more than the quotient: 4 rows at a bound of 2 must take at least 3
        // transactions, and 3 rows (3 / 2 is 1) at least 2.
        EXPECT_GT(transactions.size(), rows / bound);
        EXPECT_LE(jet.most_rows(), bound);
      }
    }
  }
  EXPECT_TRUE(guard_.refusals().empty());
}

// An unknown code has its own result, kNoSuchStation, apart from kFailed. Comparing the file's
// bytes is stricter than comparing rows, since it would also show a write that changed nothing
// visible.
TEST_F(MaintenanceTest, ACodeOfNoStationOfTheDatabaseIsToldApartAndDeletesNothing) {
  // Day-range choices, a code of no stored station, a start of text that is no code.
  const char16_t* codes[] = {u"ALL", u"1", u"0103", u"B今日明"};
  const std::string pristine = ReadFile(db_file_);
  for (const char16_t* code : codes) {
    SCOPED_TRACE(TextToUtf8(code));
    const MaintenanceOutcome outcome = DeleteStationDays(guard_, guide_, code);
    EXPECT_EQ(outcome.result, Result::kNoSuchStation);
    EXPECT_EQ(ReadFile(db_file_), pristine);
  }
  // A station that has rows only in one of the tables is one.
  RawDb(db_file_).Exec("DELETE FROM event WHERE station_code = '0102'");
  // With its events gone, 0102 still has two station rows, and the lookup must accept it on those
  // alone. Only the rows of 0101 are left afterwards.
  EXPECT_EQ(DeleteStationDays(guard_, guide_, u"0102").result, Result::kDone);
  EXPECT_EQ(Table("station"),
            (Rows{{"0101", "2024-05-02 00:00:00"}, {"0101", "2024-05-03 00:00:00"}}));
}

// Event is deleted first and so gets the 3rd, station second and gets the 4th. Without a bound the
// station row 0102 of the 3rd therefore goes too; with the bound of 2 it stays, as do the others
// of the 3rd.
TEST_F(MaintenanceTest, TheDayBeforeWhichRowsGoIsAskedForEachTable) {
  // The day passes midnight between the two statements: each uses the day it got. Where Jet's
  // bound cuts the deletion into pieces, both tables take the first day.
  struct Case {
    size_t bound;
    Rows stations;
  };
  const Case cases[] = {
      {0, {{"0102", "2024-05-04 00:00:00"}}},
      {2,
       {{"0101", "2024-05-03 00:00:00"},
        {"0102", "2024-05-03 00:00:00"},
        {"0102", "2024-05-04 00:00:00"}}},
  };
  const std::string pristine = ReadFile(db_file_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    WriteFile(db_file_, pristine);
    testing::JetLockLimit jet(guard_, c.bound, c.bound);
    int asked = 0;
    // The counter starts again for each case, and the first question is answered with the 3rd,
    // every later one with the 4th.
    const auto day = [&asked] {
      return asked++ == 0 ? DateTime{2024, 5, 3} : DateTime{2024, 5, 4};
    };
    EXPECT_EQ(DeleteDaysBefore(jet, guide_, day).result, Result::kDone);
    // The same in both cases, because event takes the first answer either way.
    EXPECT_EQ(Table("event"),
              (Rows{{"0101", "2024-05-03 00:00:00"}, {"0102", "2024-05-04 00:00:00"}}));
    EXPECT_EQ(Table("station"), c.stations);
  }
}

// The trigger sits on station, which is deleted after event. By the time it fires the event rows
// are already gone within the transaction, so an unchanged file shows that the rollback covers
// them as well.
TEST_F(MaintenanceTest, DeletionThatFailsHalfWayUndoesItsFirstStatement) {
  struct Case {
    const char* trigger_body;
    const char* reason;
  };
  // The first body raises an ordinary SQL error inside the trigger, the second an explicit refusal
  // with ABORT. The two must be reported with different words.
  const Case cases[] = {
      {"SELECT json('{');", "malformed JSON"},
      {"SELECT RAISE(ABORT, 'kept');", "refused the deletion"},
  };
  const Command commands[] = {Station(u"0101"), Before({2024, 5, 3}), Everything()};
  for (const Case& c : cases) {
    RawDb(db_file_).Exec(
        "DROP TRIGGER IF EXISTS t; CREATE TRIGGER t BEFORE DELETE ON station "
        "BEGIN " +
        std::string(c.trigger_body) + " END;");
    // Read after the trigger is created, since creating it changes the file too. All three
    // commands can share this state because none of them may alter it.
    const std::string before = ReadFile(db_file_);
    for (const Command& command : commands) {
      SCOPED_TRACE(c.reason);
      const MaintenanceOutcome outcome = command(guard_);
      EXPECT_EQ(outcome.result, Result::kFailed);
      EXPECT_EQ(ReadFile(db_file_), before);
      EXPECT_NE(outcome.failure.find(Utf8ToText(c.reason)), std::u16string::npos)
          << TextToUtf8(outcome.failure);
    }
  }
}

// NULL becomes an empty field while a stored 0 or -1 is written as a number, so the last row ends
// in -1, empty, 0, empty. A character without a code page 932 form, the clapper board, becomes a
// question mark. Rows have 13 fields and end in CR LF.
TEST_F(MaintenanceTest, ExportWritesEveryRowInCodePage932) {
  RawDb(db_file_).Exec(
      "INSERT INTO autores (keyword1) VALUES (NULL);"
      "INSERT INTO autores (keyword1, Day, priority) VALUES ('Ⅲ髙橋🎬', -1, 0);");
  WriteFile(Export(), std::string(10000, 'x'));  // an earlier, longer export
  EXPECT_EQ(ExportRows()(guard_).result, Result::kDone);
  const std::string want =
      charset_.Utf8ToSJis(
          "ニュース,天気,交通,,01,0101,2024-05-01 00:00:00,2024-12-31 00:00:00,"
          "1899-12-30 19:00:00,1899-12-30 19:30:00,127,0,1,0\r\n"
          "映画,,,02,0102,2024-05-03 00:00:00,,1899-12-30 21:00:00,1899-12-30 23:15:00,64,1,2,1\r\n"
          ",,,,,,,,,,,,\r\n") +
      "\x87\x56\xfb\xfc\x8b\xb4?,,,,,,,,,-1,,0,\r\n";  // Ⅲ and 髙 exist in code page 932
  EXPECT_EQ(ReadFile(Export()), want);
  // The export is written under this temporary name first and then renamed, so a finished export
  // leaves no such file.
  EXPECT_FALSE(fs::exists(dir_ / "autores.prn.tmp"));

  // An empty table still gives a file, with no header line, and it replaces the earlier export.
  RawDb(db_file_).Exec("DELETE FROM autores");
  EXPECT_EQ(ExportRows()(guard_).result, Result::kDone);
  EXPECT_EQ(ReadFile(Export()), "");
}

// The first call passes the folder on with its trailing slash. The second names a missing folder
// by a relative path: the shell must not be called, and the message must show the absolute path,
// which is why the working directory is moved to the temporary folder.
TEST_F(MaintenanceTest, OpenFolderHandsTheDatabaseFolderToTheShell) {
  RecordingShell shell;
  EXPECT_EQ(OpenGuideFolder(shell, Utf8ToText(db_dir_.string() + "/")).result, Result::kDone);
  // An assertion that stops the test, since the next lines index the first call.
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].verb, "folder");
  EXPECT_EQ(shell.calls[0].path, fs::path(db_dir_.string() + "/"));

  const testing::WorkingDirectory cwd(dir_.path());
  const MaintenanceOutcome gone = OpenGuideFolder(shell, u"gone/");
  EXPECT_EQ(gone.result, Result::kFailed);
  EXPECT_EQ(shell.calls.size(), 1u);
  EXPECT_NE(gone.failure.find(Utf8ToText((dir_ / "gone").string())), std::u16string::npos)
      << TextToUtf8(gone.failure);
}

// A database that cannot be used: every command fails with the path and the reason and changes
// nothing.
TEST_F(MaintenanceTest, FailuresNameThePathAndTheReasonAndChangeNothing) {
  // Each setup is made afresh for each command, because a command's effect on one state must not
  // leak into the next.
  struct Setup {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  // Declared outside the loops so that the exclusive lock taken by a setup stays held while the
  // command runs.
  std::unique_ptr<RawDb> lock;
  const Setup setups[] = {
      {"missing", [&] { fs::remove(db_file_); }, "unable to open database file"},
      {"not a database", [&] { WriteFile(db_file_, std::string(4096, 'J')); },
       "file is not a database"},
      {"locked",
       [&] {
         lock = std::make_unique<RawDb>(db_file_);
         lock->Exec("BEGIN EXCLUSIVE");
       },
       "database is locked"},
  };
  const Command commands[] = {ExportRows(), Station(u"0101"), Before({2024, 5, 3}), Everything(),
                              Compact()};
  const std::string pristine = ReadFile(db_file_);
  WriteFile(Export(), "earlier export\r\n");
  for (const Setup& s : setups) {
    for (const Command& command : commands) {
      SCOPED_TRACE(s.name);
      // The lock of the previous round is released before the file is rewritten, and a removed or
      // spoiled database is put back before the next setup.
      lock.reset();
      WriteFile(db_file_, pristine);
      s.make();
      const auto before = Files(dir_.path());
      const MaintenanceOutcome outcome = command(guard_);
      // Covers the whole folder: a missing database must not be created as an empty file, the
      // earlier export must survive, and no temporary file may remain.
      EXPECT_EQ(Files(dir_.path()), before);
      EXPECT_EQ(outcome.result, Result::kFailed);
      const std::u16string& text = outcome.failure;
      EXPECT_NE(text.find(Utf8ToText(db_file_.string())), std::u16string::npos) << TextToUtf8(text);
      EXPECT_NE(text.find(Utf8ToText(s.reason)), std::u16string::npos) << TextToUtf8(text);
      // The reason is shown to the user, so the database password must not be part of it.
      EXPECT_EQ(text.find(u"pw5678"), std::u16string::npos);
    }
  }
}

// Goes through an engine with the default wait instead of the guard. The notice writes to the
// screen on whose logging the lock's release depends, so the command can end only if the notice is
// given.
TEST_F(MaintenanceTest, AWaitForAnotherProgramsLockIsNoticedAndTheCommandThenRuns) {
  SqliteEngine patient;  // the default wait
  const Command commands[] = {ExportRows(), Everything()};
  for (const Command& command : commands) {
    testing::NoticingScreen noticing;
    guide_.lock_wait_notice = [&noticing] { noticing.Log(u"waited"); };
    {
      testing::LockHeldUntilLogged lock(db_file_, noticing);
      const MaintenanceOutcome outcome = command(patient);
      EXPECT_EQ(outcome.result, Result::kDone) << TextToUtf8(outcome.failure);
    }
    // Exactly one notice for the whole wait, however long the lock is held.
    EXPECT_EQ(noticing.log, std::vector<std::u16string>{u"waited"});
  }
  // Shows that the deletion really ran after the wait and did not just report success.
  EXPECT_EQ(RawDb(db_file_).Rows("SELECT count(*) FROM event"), (Rows{{"0"}}));
}

// The file mode does not stop a privileged user, so each command runs as an unprivileged one. The
// numbers tell the checks apart: 10 for a wrong result, 11 for a wrong reason, 12 for a changed
// file.
TEST_F(MaintenanceTest, WriteProtectedDatabaseIsRefused) {
  ASSERT_EQ(chmod(db_file_.c_str(), 0444), 0);
  const std::string pristine = ReadFile(db_file_);
  // The export is left out, as it only reads the database.
  const Command commands[] = {Station(u"0101"), Before({2024, 5, 3}), Everything(), Compact()};
  for (const Command& command : commands) {
    const int status = testing::RunAsUnprivileged([&] {
      const MaintenanceOutcome outcome = command(guard_);
      if (outcome.result != Result::kFailed) return 10;
      if (outcome.failure.find(u"attempt to write a readonly database") == std::u16string::npos) {
        return 11;
      }
      return ReadFile(db_file_) == pristine ? 0 : 12;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST_F(MaintenanceTest, UnwritableExportKeepsTheEarlierFile) {
  // The temporary name is taken by a folder: nothing can be written, the old export stays.
  WriteFile(Export(), "earlier export\r\n");
  // The folder has a child, so it cannot be removed like an empty one or replaced by a file.
  fs::create_directories(dir_ / "autores.prn.tmp" / "x");
  const MaintenanceOutcome taken = ExportRows()(guard_);
  EXPECT_EQ(ReadFile(Export()), "earlier export\r\n");
  EXPECT_EQ(taken.result, Result::kFailed);
  EXPECT_NE(taken.failure.find(Utf8ToText((dir_ / "autores.prn.tmp").string())),
            std::u16string::npos)
      << TextToUtf8(taken.failure);

  // The export itself is a folder: the rename fails and the partial file goes.
  fs::remove_all(dir_ / "autores.prn.tmp");
  fs::remove(Export());
  // Here the temporary file can be written in full and the failure comes at the last step. The
  // child folder must still be there and the temporary file must have been cleaned up.
  fs::create_directories(Export() / "x");
  EXPECT_EQ(ExportRows()(guard_).result, Result::kFailed);
  EXPECT_TRUE(fs::is_directory(Export() / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "autores.prn.tmp"));
}

// Adds 3000 events of 200 characters each and deletes those whose number is not a multiple of 3,
// leaving 1000. SQLite keeps the freed pages in the file, which gives compaction something to win
// back.
TEST_F(MaintenanceTest, CompactionShrinksTheDatabaseAndKeepsEveryRow) {
  {
    RawDb db(db_file_);
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO event (station_code, event_code, start_date, event_content) "
        "SELECT '0103', 'E' || i, '2024-05-05 00:00:00', printf('%.200c', 'x') FROM n;"
        "DELETE FROM event WHERE station_code = '0103' AND CAST(substr(event_code, 2) AS "
        "INTEGER) % 3 != 0;");
  }
  // Reads in rowid order, so the comparison also fails if compaction stores the rows in another
  // order.
  const auto dump = [&] {
    RawDb db(db_file_);
    Rows all;
    for (const char* table : {"station", "event", "autores"}) {
      for (auto& row : db.Rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
        all.push_back(row);
      }
    }
    return all;
  };
  const Rows before = dump();
  const auto size_before = fs::file_size(db_file_);
  EXPECT_EQ(CompactGuide(guard_, guide_).result, Result::kDone);
  // Two thirds is a loose limit: about two thirds of the added rows were deleted.
  EXPECT_LT(fs::file_size(db_file_), size_before * 2 / 3);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(RawDb(db_file_).Rows("PRAGMA integrity_check"), (Rows{{"ok"}}));
  EXPECT_FALSE(fs::exists(Copy()));
}

// Each case strikes at one step through a hook that gets the step and the path of the copy.
// Whatever happens to the copy, the database must keep its bytes, the copy must be removed and the
// message must name the step or the reason.
TEST_F(MaintenanceTest, CompactionThatFailsAtAnyStepLeavesTheDatabase) {
  struct Case {
    Step step;
    // Throws, or spoils the copy so that the engine's own check fails.
    std::function<void(const fs::path& copy)> fault;
    const char* message_part;
  };
  const auto fail = [](const fs::path&) { throw std::runtime_error("injected fault"); };
  const Case cases[] = {
      {Step::kLock, fail, "while locking the database: injected fault"},
      {Step::kCopy, fail, "while writing the compacted copy"},
      {Step::kOpenCopy, fail, "while opening the compacted copy"},
      {Step::kCheckIntegrity, fail, "while checking the compacted copy's integrity"},
      {Step::kCountRows, fail, "while comparing the row counts of the copy: injected fault"},
      {Step::kReplace, fail, "while putting the copy in the database's place: injected fault"},
      {Step::kOpenCopy, [](const fs::path& copy) { WriteFile(copy, std::string(8192, 'J')); },
       "file is not a database"},
      {Step::kCountRows,
       [](const fs::path& copy) { RawDb(copy).Exec("DELETE FROM event WHERE event_code = 'A'"); },
       "table event holds 3 rows, not 4"},
      // The index now claims another column than the one it holds: only the integrity check
      // sees that.
      {Step::kOpenCopy,
       [](const fs::path& copy) {
         RawDb(copy).Exec(
             "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX "
             "event_by_date ON event (event_code)' WHERE name = 'event_by_date';");
       },
       "while checking the compacted copy's integrity"},
      {Step::kCheckIntegrity,
       [](const fs::path& copy) { fs::resize_file(copy, fs::file_size(copy) / 2); },
       "while checking the compacted copy's integrity"},
  };
  const std::string pristine = ReadFile(db_file_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_part);
    bool reached = false;
    // The hook is set on engine_, which the guard passes the work to. It refers to this round's c
    // and reached, so it is replaced in each round and cleared before the last compaction.
    engine_.SetCompactFaultHook([&](Step step, const fs::path& copy) {
      if (step != c.step) return;
      reached = true;
      c.fault(copy);
    });
    const MaintenanceOutcome outcome = CompactGuide(guard_, guide_);
    // Without this a case whose step no longer occurs could pass for the wrong reason.
    EXPECT_TRUE(reached);
    EXPECT_EQ(ReadFile(db_file_), pristine);
    EXPECT_FALSE(fs::exists(Copy()));
    EXPECT_EQ(outcome.result, Result::kFailed);
    EXPECT_NE(outcome.failure.find(Utf8ToText(c.message_part)), std::u16string::npos)
        << TextToUtf8(outcome.failure);
  }
  // With no fault the same engine compacts.
  engine_.SetCompactFaultHook({});
  EXPECT_EQ(CompactGuide(guard_, guide_).result, Result::kDone);
  EXPECT_FALSE(fs::exists(Copy()));
  // The four seeded events are still there after the good run.
  EXPECT_EQ(Table("event").size(), 4u);
}

// A file already under the copy's name may be someone's data, so compaction neither overwrites nor
// deletes it but fails and names it.
TEST_F(MaintenanceTest, CompactionLeavesACopyFromAnEarlierAttemptAndTheDatabase) {
  WriteFile(Copy(), "half a database from yesterday");
  const auto before = Files(dir_.path());
  const MaintenanceOutcome outcome = CompactGuide(guard_, guide_);
  EXPECT_EQ(Files(dir_.path()), before);
  EXPECT_EQ(outcome.result, Result::kFailed);
  EXPECT_NE(outcome.failure.find(Utf8ToText(Copy().string())), std::u16string::npos);
}

// The engine itself knows which connections it has open. Once the connection is closed, the same
// command on the same engine succeeds.
TEST_F(MaintenanceTest, CompactionRefusesADatabaseThisProgramHasOpen) {
  // A rename under an open connection would send that connection's writes to the old file.
  auto connection = engine_.Open(db_file_, guide_.password);
  const std::string pristine = ReadFile(db_file_);
  const MaintenanceOutcome refused = CompactGuide(guard_, guide_);
  EXPECT_EQ(ReadFile(db_file_), pristine);
  EXPECT_EQ(refused.result, Result::kFailed);
  EXPECT_NE(refused.failure.find(u"open in this program"), std::u16string::npos);
  connection.reset();
  EXPECT_EQ(CompactGuide(guard_, guide_).result, Result::kDone);
}

TEST_F(MaintenanceTest, EveryCommandSpeaksAccessSql) {
  // The order matters: the station must be deleted while it still has rows, or the command would
  // answer kNoSuchStation, so the deletion of everything comes later.
  const Command commands[] = {ExportRows(), Station(u"0101"), Before({2024, 5, 3}), Everything(),
                              Compact()};
  for (const Command& command : commands) {
    const MaintenanceOutcome outcome = command(guard_);
    EXPECT_EQ(outcome.result, Result::kDone) << TextToUtf8(outcome.failure);
  }
  // The guard fails the test on a refusal; here it shows that every statement passed it.
  EXPECT_TRUE(guard_.refusals().empty());
  // The station's deletion first counts its programmes, which are found there.
  EXPECT_EQ(guard_.statements().size(), 1u + 3 + 2 + 2);
  EXPECT_EQ(Table("event"), Rows{});
  EXPECT_EQ(RawDb(db_file_).Rows("SELECT count(*) FROM autores"), (Rows{{"2"}}));
}

}  // namespace
}  // namespace norvex
