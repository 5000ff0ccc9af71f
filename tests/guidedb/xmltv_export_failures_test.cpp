// The XMLTV export with each of its database calls failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "guidedb/guide_database.h"
#include "guidedb/xmltv_export.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/failing_engine.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::FailingEngine;
using testing::ReadFile;
using testing::SweepCallFailures;
using testing::TempDir;
using testing::WriteFile;

// A directory_iterator gives entries in no specified order. Sorting makes two listings of the same
// folder compare equal, so a leftover temporary file shows up as an extra name.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whichever call fails, the earlier file stays whole, no temporary file is left and the log
// says the file could not be written; once none fails, the file is the stored guide.
TEST(XmltvExportFailures, AFailureAtAnyDatabaseCallKeepsTheEarlierFileWhole) {
  TempDir dir;
  const fs::path database = dir / kGuideDatabaseName;
  testing::CreateGuideDb(database);
  testing::RawDb(database).Exec(
      "INSERT INTO station (station_code, station_name, start_date) VALUES "
      "('0101', 'NHK総合', '2026-12-22 00:00:00'), ('0202', '教育', '2026-12-22 00:00:00');"
      "INSERT INTO event (station_code, event_code, event_code2, start_date, event_stime, "
      "event_etime, event_content, key_code) VALUES "
      "('0101', 'a1', '000000000000', '2026-12-22 00:00:00', '2026-12-22 05:00:00', "
      "'2026-12-22 06:00:00', '朝', 'J*'),"
      "('0101', 'a2', '000000000000', '2026-12-23 00:00:00', '2026-12-23 05:00:00', "
      "'2026-12-23 06:00:00', '翌朝', 'J*'),"
      "('0202', 'b1', '000000000000', '2026-12-22 00:00:00', '2026-12-22 05:00:00', "
      "'2026-12-22 05:30:00', '体操', 'J*');");
  const fs::path file = dir / "guide.xml";
  // The document head and the closing tag alone: no channel and no programme, so it is sure to
  // differ from an export of the rows above.
  const std::string earlier = std::string(kXmltvDocumentHead) + "\n</tv>\n";
  Settings settings;
  settings.database_directory = Utf8ToText(dir.path().string() + "/");
  settings.xmltv_path = Utf8ToText(file.string());
  for (const auto& [name, code] : {std::pair{u"NHK総合", u"0101"}, std::pair{u"教育", u"0202"}}) {
    Station station;
    station.name = name;
    station.code = code;
    settings.stations.push_back(station);
  }

  // What a run that meets no failure writes.
  WriteFile(file, earlier);
  SqliteEngine sqlite;
  std::vector<std::u16string> log;
  ASSERT_TRUE(ExportXmltv(sqlite, settings, log));
  const std::string written = ReadFile(file);
  // If both were equal, the checks below could not tell a kept file from a rewritten one.
  ASSERT_NE(written, earlier);
  const std::u16string written_line = log.back();

  WriteFile(file, earlier);
  const std::vector<std::string> names = Names(dir.path());
  // The calls go through failing, then guard, then sqlite, so the calls that are let through still
  // have their SQL checked.
  testing::AccessSqlGuard guard(sqlite);
  FailingEngine failing(guard);
  // The body runs once per round. It asks failing.failed() which outcome to expect, since the
  // round in which nothing fails must give a full export.
  const int failures = SweepCallFailures(failing, [&](int) {
    // Each round starts from the earlier file again, so its result does not depend on what the
    // round before left.
    WriteFile(file, earlier);
    std::vector<std::u16string> lines;
    const bool ok = ExportXmltv(failing, settings, lines);
    EXPECT_EQ(Names(dir.path()), names);
    // The size has to be asserted before lines[0] is read below; a failed ASSERT leaves just this
    // round's lambda.
    ASSERT_EQ(lines.size(), 1u);
    if (failing.failed()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(ReadFile(file), earlier);
      EXPECT_EQ(lines[0], u"XMLTV ファイル " + settings.xmltv_path + u" を書けません: " +
                              Utf8ToText(FailingEngine::kFailure));
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(ReadFile(file), written);
      // The line names the path and the counts, so a match with the run without failures means
      // that the same channels and programmes were counted.
      EXPECT_EQ(lines[0], written_line);
    }
  });
  // The open and at least one read.
  EXPECT_GE(failures, 2);
}

}  // namespace
}  // namespace norvex
