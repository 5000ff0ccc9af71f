// A week's import into a fresh guide database: 8 days x 20 stations x 40 programmes, each
// station written in its own durable transaction (synchronous=FULL), as a batch writes them.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "entries/entry_row.h"
#include "guidedb/guide_database.h"
#include "guidedb/store_station.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/recording_screen.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

// Times StoreStation over a whole week, once for each of two SQLite journal modes. DayRows builds
// the input rows before timing starts, so formatting them costs the measurement nothing. Each
// iteration then gets a new database in a new temporary directory and makes 160 StoreStation
// calls, stations within days. Setup and removal of the directory run with the timer paused.
constexpr int kDays = 8;
constexpr int kStations = 20;
constexpr int kProgrammes = 40;

// The rows of one station and day: 40 half-hour programmes from 05:00.
std::vector<std::u16string> DayRows(const DateTime& day, int station) {
  std::vector<std::u16string> rows;
  const DateTime first = AddSeconds(day, 5 * 3600);
  for (int p = 0; p < kProgrammes; ++p) {
    // Programmes 38 and 39 start at 00:00 and 00:30 of the next calendar day, while their row
    // keeps the date of the day passed in.
    const DateTime start = AddSeconds(first, p * 1800);
    const DateTime end = AddSeconds(start, 1800);
    rows.push_back(MakeEntryRow(FormatDate(day), FormatDateMinute(start), FormatDateMinute(end),
                                u"L1", u"番組" + Decimal(station) + u"の" + Decimal(p) + u"回目",
                                p % 3 == 0 ? u"" : u"今日の話題をお届けします。出演者ほか"));
  }
  return rows;
}

void StoreWeek(benchmark::State& state, const char* journal_mode) {
  IconvCharset charset;
  SqliteEngine engine;
  const DateTime today{2024, 5, 1};
  std::vector<std::vector<std::vector<std::u16string>>> rows(kDays);
  for (int d = 0; d < kDays; ++d) {
    for (int s = 0; s < kStations; ++s) rows[d].push_back(DayRows(AddDays(today, d), s));
  }
  Settings settings;
  settings.titlx = 1;
  settings.mdbment = u"del";
  BatchFields batch;
  batch.today = FormatDate(today);
  batch.purge_cutoff = FormatDate(AddDays(today, -2));
  int16_t counter = 0;

  for (auto _ : state) {
    state.PauseTiming();
    // Held in an optional so that reset() can destroy the directory while the timer is stopped.
    std::optional<testing::TempDir> dir(std::in_place);
    testing::CreateGuideDb(*dir / kGuideDatabaseName);
    // WAL mode is recorded in the database file, so it outlasts this temporary connection; DELETE
    // is SQLite's default.
    testing::RawDb(*dir / kGuideDatabaseName)
        .Exec(std::string("PRAGMA journal_mode=") + journal_mode);
    settings.database_directory = Utf8ToText(dir->path().string() + "/");
    testing::RecordingScreen screen;
    screen.running = true;
    EntryList entries;
    state.ResumeTiming();

    for (int d = 0; d < kDays; ++d) {
      batch.target_date = FormatDate(AddDays(today, d));
      for (int s = 0; s < kStations; ++s) {
        // The list is reused, so without this each call would also get the rows of the stations
        // before it.
        entries.Clear();
        for (const std::u16string& row : rows[d][s]) entries.Append(row);
        StoreContext ctx{screen, engine, charset, settings, batch, counter};
        // Built by insert: GCC 12 at -O3 warns falsely on literal + temporary here.
        std::u16string code = Decimal(101 + s);
        // Station 0 becomes 0101 and station 19 becomes 0120.
        code.insert(0, u"0");
        std::u16string name = Decimal(s);
        name.insert(0, u"局");
        StoreStation(ctx, entries, code, name);
      }
    }

    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDays * kStations * kProgrammes);
}

void BM_StoreWeekRollbackJournal(benchmark::State& state) { StoreWeek(state, "DELETE"); }
void BM_StoreWeekWal(benchmark::State& state) { StoreWeek(state, "WAL"); }

// The count is fixed because paused setup is left out of the time from which the library would
// otherwise choose one.
BENCHMARK(BM_StoreWeekRollbackJournal)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StoreWeekWal)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace norvex
