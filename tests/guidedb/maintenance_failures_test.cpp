// The database menu's commands with each of their database calls failing in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "guidedb/maintenance.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/failing_engine.h"
#include "tests/support/platform_charset.h"
#include "tests/support/test_support.h"
#include "tools/guidedb/sample_autores.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::FailingEngine;
using testing::RawDb;
using testing::ReadFile;
using testing::SweepCallFailures;
using testing::TempDir;
using testing::WriteFile;
using Result = MaintenanceOutcome::Result;

// Every file under dir and what it holds.
std::map<std::string, std::string> Files(const fs::path& dir) {
  // Keyed by path, so two of these maps are equal only if no file was added, lost or altered
  // between them.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
  }
  return files;
}

// Whichever call fails, the command says it failed and why, and every file, the database
// included, is as it was; once none fails, the command is done, in either shape of the engine.
TEST(MaintenanceFailures, AFailureAtAnyDatabaseCallChangesNothingAndIsReported) {
  TempDir dir;
  // The database has a directory of its own and the export lies outside it; both are under dir, so
  // one listing of dir covers them and whatever a command leaves beside them.
  const fs::path db_dir = dir / "epg";
  const fs::path db_file = db_dir / "mAgicTV5.mdb";
  const fs::path export_file = dir / "autores.prn";
  fs::create_directories(db_dir);
  testing::CreateGuideDb(db_file);
  // Station 0101 has two days and 0102 one, so deleting a station and deleting the days before the
  // 3rd each have rows to take and rows to leave. The temporary connection closes at the end of
  // this statement, before the file's bytes are read below.
  RawDb(db_file).Exec(
      "INSERT INTO station (station_code, station_name, start_date, link_station_code) VALUES "
      "('0101', 'NHK', '2024-05-02 00:00:00', '0101'), ('0101', 'NHK', '2024-05-03 00:00:00', "
      "'0101'), ('0102', 'ETV', '2024-05-03 00:00:00', '0102');"
      "INSERT INTO event (station_code, event_code, start_date) VALUES "
      "('0101', 'A', '2024-05-02 00:00:00'), ('0101', 'B', '2024-05-03 00:00:00'), "
      "('0101', 'C', '2024-05-03 00:00:00'), ('0102', 'D', '2024-05-03 00:00:00');" +
      guidedb::SampleAutoresSql(3));
  // With an export already there, a failed one has old contents to preserve, and a half-written
  // replacement would show.
  WriteFile(export_file, "an earlier export\r\n");
  const std::string pristine = ReadFile(db_file);
  const std::map<std::string, std::string> old_files = Files(dir.path());
  const GuideFile guide{db_file, "", {}};
  PlatformCharset charset;

  using Command = std::function<MaintenanceOutcome(DatabaseEngine&)>;
  struct Case {
    const char* name;
    Command command;
  };
  const Case cases[] = {
      {"a station's days", [&](DatabaseEngine& e) { return DeleteStationDays(e, guide, u"0101"); }},
      {"the days before the 3rd",
       [&](DatabaseEngine& e) {
         return DeleteDaysBefore(e, guide, [] { return DateTime{2024, 5, 3}; });
       }},
      {"every day", [&](DatabaseEngine& e) { return DeleteAllDays(e, guide); }},
      {"the reservations' export",
       [&](DatabaseEngine& e) { return ExportAutores(e, guide, charset, export_file); }},
      {"the compaction", [&](DatabaseEngine& e) { return CompactGuide(e, guide); }},
  };
  SqliteEngine sqlite;
  testing::AccessSqlGuard guard(sqlite);
  for (const Case& c : cases) {
    // What the command leaves when nothing fails.
    WriteFile(db_file, pristine);
    WriteFile(export_file, old_files.at(export_file.string()));
    // Run on the plain engine, with no failures injected. What it leaves is the reference for the
    // successful runs below, so the test stops here if it does not succeed.
    ASSERT_EQ(c.command(sqlite).result, Result::kDone) << c.name;
    std::map<std::string, std::string> done_files = Files(dir.path());
    // Reads through a raw connection, not the engine under test, and afresh at each call. The
    // ordering makes the results comparable even when a compaction has moved the rows.
    const auto tables = [&] {
      return std::make_pair(RawDb(db_file).Rows("SELECT * FROM event ORDER BY event_code"),
                            RawDb(db_file).Rows("SELECT * FROM station ORDER BY station_code, "
                                                "start_date"));
    };
    const auto done_tables = tables();
    // The finished state has been captured by now; putting the first bytes back lets the same
    // lambda read the state that a failure must preserve.
    WriteFile(db_file, pristine);
    const auto old_tables = tables();

    for (const bool savepoints : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (savepoints ? ", savepoints" : ", the Access shape"));
      // The cast gives both arms of the conditional one type, a reference to the base engine. Only
      // the runs without savepoints go through the guard.
      FailingEngine failing(savepoints ? static_cast<DatabaseEngine&>(sqlite) : guard);
      failing.savepoints = savepoints;
      const int failures = SweepCallFailures(failing, [&](int) {
        // Every run of the sweep starts from the same bytes, since a run that succeeded or failed
        // halfway may have changed either file.
        WriteFile(db_file, pristine);
        WriteFile(export_file, old_files.at(export_file.string()));
        const MaintenanceOutcome outcome = c.command(failing);
        if (failing.failed()) {
          EXPECT_EQ(outcome.result, Result::kFailed);
          // The outcome has to carry the engine's own reason, not just some message of failure.
          EXPECT_NE(outcome.failure.find(Utf8ToText(FailingEngine::kFailure)), std::u16string::npos)
              << TextToUtf8(outcome.failure);
          EXPECT_EQ(tables(), old_tables);
          EXPECT_EQ(Files(dir.path()), old_files);
        } else {
          EXPECT_EQ(outcome.result, Result::kDone) << TextToUtf8(outcome.failure);
          EXPECT_EQ(tables(), done_tables);
          // A compaction rewrites the file: its rows tell, not its bytes.
          if (std::string(c.name) != "the compaction") {
            // For the other commands even the bytes must match the plain run's, in both shapes of
            // the engine.
            EXPECT_EQ(Files(dir.path()), done_files);
          }
        }
      });
      // A sweep in which no call failed would pass without having checked any of the failure
      // handling.
      EXPECT_GE(failures, 1);
    }
  }
  // The guard is shared by all the commands, so one check after the loop covers every statement it
  // was given.
  EXPECT_TRUE(guard.refusals().empty());
}

}  // namespace
}  // namespace norvex
