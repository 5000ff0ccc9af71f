// The XMLTV export of a stored week: 8 days x 20 stations x 40 programmes (6,400), the week that
// store_bench.cpp imports, read from the guide database and written to a file.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "guidedb/guide_database.h"
#include "guidedb/store_station.h"
#include "guidedb/xmltv_export.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

// Times the XMLTV export at two depths over the same data. StoredWeek fills a temporary database
// by direct SQL inserts and keeps settings that point both the database and the output file into
// its directory. Each benchmark builds one before its loop, so filling is not timed. One then runs
// ExportXmltv whole, the other XmltvDocument on a connection opened beforehand.
constexpr int kDays = 8;
constexpr int kStations = 20;
constexpr int kProgrammes = 40;
constexpr const char16_t* kKeys[] = {u"J*", u"D*", u"B*", u"G*", u"C*", u"L1"};

std::u16string Code(int station) { return u"0" + Decimal(101 + station); }

// A guide database holding the week, as the import leaves it.
class StoredWeek {
 public:
  StoredWeek() {
    const std::filesystem::path file = dir_ / kGuideDatabaseName;
    testing::CreateGuideDb(file);
    SqliteEngine engine;
    auto db = engine.Open(file, "");
    db->Begin();
    const DateTime today{2024, 5, 1};
    for (int d = 0; d < kDays; ++d) {
      const DateTime day = AddDays(today, d);
      for (int s = 0; s < kStations; ++s) {
        db->Execute(
            "INSERT INTO station (station_code, station_name, start_date, link_station_code) "
            "VALUES (?, ?, ?, ?)",
            {Code(s), u"局" + Decimal(s), day, Code(s)});
        for (int p = 0; p < kProgrammes; ++p) {
          const DateTime start = AddSeconds(day, 5 * 3600 + p * 1800);
          DbValue summary = Null{};
          if (p % 3 != 0) summary = std::u16string(u"今日の話題をお届けします。出演者ほか");
          db->Execute(
              "INSERT INTO event (station_code, event_code, event_code2, start_date, "
              "event_stime, event_etime, event_content, event_column, key_code) "
              "VALUES (?, ?, '000000000000', ?, ?, ?, ?, ?, ?)",
              {Code(s), *EventCode(FormatDateMinute(start), 101 + s), day, start,
               AddSeconds(start, 1800), u"番組" + Decimal(s) + u"の" + Decimal(p) + u"回目",
               summary, std::u16string(kKeys[p % std::size(kKeys)])});
        }
      }
    }
    db->Commit();
    settings_.database_directory = Utf8ToText(dir_.path().string() + "/");
    settings_.xmltv_path = Utf8ToText((dir_ / "guide.xml").string());
    for (int s = 0; s < kStations; ++s) settings_.stations.push_back({u"局" + Decimal(s), Code(s)});
  }

  const Settings& settings() const { return settings_; }

 private:
  testing::TempDir dir_;
  Settings settings_;
};

void BM_XmltvExportWeek(benchmark::State& state) {
  StoredWeek week;
  SqliteEngine engine;
  for (auto _ : state) {
    std::vector<std::u16string> log;
    // A failed export is reported as an error instead of passing for a fast run.
    if (!ExportXmltv(engine, week.settings(), log)) state.SkipWithError("export failed");
  }
  state.SetItemsProcessed(state.iterations() * kDays * kStations * kProgrammes);
}

// The document alone, without opening the database or writing the file.
void BM_XmltvDocumentWeek(benchmark::State& state) {
  // Declared before db, so the connection closes before the directory goes.
  StoredWeek week;
  SqliteEngine engine;
  auto db = engine.Open(GuideDatabasePath(week.settings()), "");
  const std::vector<XmltvChannel> channels = ConfiguredChannels(week.settings().stations);
  // Lives outside the loop so that the last document's size reaches the counter.
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::u16string> log;
    bytes = XmltvDocument(*db, channels, "+0900", log).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kDays * kStations * kProgrammes);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The same document with every text through UTF-16 on its way (an engine that hands texts as
// UTF-16 only, as QueryEachUtf8's default does): what SQLite's own UTF-8 spares.
void BM_XmltvDocumentWeekThroughUtf16(benchmark::State& state) {
  StoredWeek week;
  SqliteEngine engine;
  ForwardingConnection db(engine.Open(GuideDatabasePath(week.settings()), ""));
  const std::vector<XmltvChannel> channels = ConfiguredChannels(week.settings().stations);
  for (auto _ : state) {
    std::vector<std::u16string> log;
    benchmark::DoNotOptimize(XmltvDocument(db, channels, "+0900", log).size());
  }
  state.SetItemsProcessed(state.iterations() * kDays * kStations * kProgrammes);
}

BENCHMARK(BM_XmltvExportWeek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmltvDocumentWeek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmltvDocumentWeekThroughUtf16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvex
