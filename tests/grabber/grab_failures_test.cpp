// The grab with each call into its guide database failing in turn, against the sample site on
// 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "grabber/grab.h"
#include "guidedb/guide_database.h"
#include "tests/grabber/grabber_site.h"
#include "tests/support/failing_engine.h"

namespace norvex::grabber {
namespace {

namespace fs = std::filesystem;
using norvex::testing::FailingEngine;
using norvex::testing::ReadFile;
using norvex::testing::SweepCallFailures;
using norvex::testing::TempDir;
using norvex::testing::WorkingDirectory;
using norvex::testing::WriteFile;
using testing::GrabPlatform;
using testing::SampleSite;

// The rows of the guide by station and day: a day is written whole or not at all.
using StationDays = std::map<std::string, std::vector<std::vector<std::string>>>;

std::string Text(const DbValue& value) {
  if (const auto* text = std::get_if<std::u16string>(&value)) return TextToUtf8(*text);
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  if (const auto* time = std::get_if<DateTime>(&value))
    return std::to_string(ToSerialSeconds(*time));
  return "<NULL>";
}

StationDays ByStationDay(DatabaseEngine& engine, const fs::path& file) {
  StationDays days;
  auto db = engine.Open(file, "");
  for (const char* table : {"station", "event"}) {
    const std::string columns =
        std::string(table) == "station"
            ? "station_code, start_date, station_name"
            : "station_code, start_date, event_stime, event_etime, event_content";
    for (const DbRow& row :
         db->Query("SELECT " + columns + " FROM " + table + " ORDER BY " + columns, {})) {
      std::vector<std::string> values;
      for (const DbValue& value : row) values.push_back(Text(value));
      days[std::string(table) + " " + values[0] + " " + values[1]].push_back(values);
    }
  }
  return days;
}

// Whichever call fails, the grab ends in failure and says why, the output file stays whole and
// every station's day in the guide is as it was or as the grab fetched it, the other days
// untouched; once no call fails, the grab is the one that meets no failure.
TEST(GrabFailures, AFailureAtAnyDatabaseCallKeepsTheOutputAndEveryStationsDay) {
  TempDir dir;
  WorkingDirectory cwd(dir.path());
  SampleSite site;
  GrabPlatform p;
  const fs::path config = dir / "grab.conf";
  WriteFile(config, p.charset.TextToSJis(testing::SampleConfigText(site.address())));
  const fs::path out = dir / "guide.xml";
  const fs::path database = GuideFolder(config) / kGuideDatabaseName;

  auto grab = [&](DatabaseEngine& engine, int days) {
    p.log.clear();
    Options options;
    options.config_file = config.string();
    options.days = days;
    options.output = out.string();
    const GrabContext base = p.Context();
    const GrabContext ctx{base.downloader,   engine,
                          base.charset,      base.clock,
                          base.desktop,      base.create_database,
                          base.lock_folder,  base.end_requested,
                          base.write_output, base.write_log,
                          base.lock_failure};
    WorkingDirectory back(dir.path());
    return Grab(options, ctx);
  };

  // An earlier grab of two days; the sweep's grabs fetch the first again, its titles changed.
  // Few cells a column keep the sweep short.
  site.chart.cells = 3;
  ASSERT_EQ(grab(p.database, 2), 0) << p.log;
  const std::string old_output = ReadFile(out);
  const std::string old_guide = ReadFile(database);
  const StationDays old_days = ByStationDay(p.database, database);
  auto restore = [&] {
    WriteFile(out, old_output);
    WriteFile(database, old_guide);
  };

  site.rewrite = [](const std::string&, std::string page) {
    const std::string from = "ニュース";
    for (size_t at = page.find(from); at != std::string::npos; at = page.find(from, at)) {
      page.replace(at, from.size(), "報道");
    }
    return page;
  };
  ASSERT_EQ(grab(p.database, 1), 0) << p.log;
  const std::string new_output = ReadFile(out);
  const StationDays new_days = ByStationDay(p.database, database);
  ASSERT_NE(new_days, old_days);
  ASSERT_EQ(new_days.size(), old_days.size());

  FailingEngine failing(p.database);
  const int failures = SweepCallFailures(failing, [&](int) {
    restore();
    const int status = grab(failing, 1);
    if (!failing.failed()) {
      EXPECT_EQ(status, 0) << p.log;
      EXPECT_EQ(ReadFile(out), new_output);
      EXPECT_EQ(ByStationDay(p.database, database), new_days);
      return;
    }
    EXPECT_EQ(status, 1) << p.log;
    EXPECT_NE(p.log.find(FailingEngine::kFailure), std::string::npos) << p.log;
    EXPECT_EQ(ReadFile(out), old_output);
    const StationDays got = ByStationDay(p.database, database);
    ASSERT_EQ(got.size(), old_days.size());
    for (const auto& [day, rows] : got) {
      const auto old_day = old_days.find(day);
      ASSERT_NE(old_day, old_days.end()) << day;
      EXPECT_TRUE(rows == old_day->second || rows == new_days.at(day)) << day;
    }
  });
  EXPECT_GE(failures, 8);
}

}  // namespace
}  // namespace norvex::grabber
