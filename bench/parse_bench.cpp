// A whole chart page of the sample site (20 stations of 40 cells, about 1 MB) parsed station by
// station as the batch does, on the recording screen: pages per second and bytes per second,
// once with the end taken from the next cell and once with the end-time estimation (etime=1);
// and the check of the page's day beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/datetime.h"
#include "grabber/station_config.h"
#include "parse/column_parser.h"
#include "parse/page_dates.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "tests/support/recording_screen.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

constexpr int kStations = 20;

const std::vector<unsigned char>& Page() {
  static const std::vector<unsigned char> page = [] {
    const std::string html =
        sample::MakeChartPage(DateTime{2025, 3, 1}, sample::ChartOptions{kStations, 40});
    return std::vector<unsigned char>(html.begin(), html.end());
  }();
  return page;
}

void ParsePage(benchmark::State& state, bool estimate) {
  const std::vector<unsigned char>& page = Page();
  testing::RecordingScreen screen;
  screen.running = true;
  screen.SetPageProgressMax(static_cast<int>(page.size()));
  IconvCharset charset;
  Settings settings;
  if (estimate) {
    settings.etime_mode = 1;
    settings.etime_threshold = u"00:10";
    settings.etime_extension = u"00:05";
  }
  BatchFields batch;
  batch.target_date = DateTime{2025, 3, 1};
  batch.broadcast_day_start = DateTime{2025, 3, 1, 5, 0, 0};
  int16_t counter = 0;
  EntryList entries;
  const PageContext ctx{page, screen, charset, settings, counter};
  size_t rows = 0;
  for (auto _ : state) {
    int32_t pos = 0;
    for (int s = 0; s < kStations; ++s) {
      pos = ParseStationColumn(ctx, batch, pos, u"局", entries) + 1;
      rows += entries.size();
      entries.Clear();
    }
    // The log grows by a few lines per station; keep it from growing across iterations.
    screen.log.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["rows/page"] =
      static_cast<double>(rows) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["page_KB"] = static_cast<double>(page.size()) / 1024.0;
}

void BM_ParseChartPage(benchmark::State& state) { ParsePage(state, false); }
void BM_ParseChartPageEstimatingEnds(benchmark::State& state) { ParsePage(state, true); }

BENCHMARK(BM_ParseChartPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChartPageEstimatingEnds)->Unit(benchmark::kMillisecond);

// The check of every column's day that a page passes before its stations are parsed, on the
// same page: its cost beside the parse's.
void BM_CheckPageDays(benchmark::State& state) {
  const std::vector<unsigned char>& page = Page();
  int columns = 0;
  for (auto _ : state) {
    const PageDays days = CountPageDays(page, u"2025/03/01");
    columns = days.columns - days.of_another_day;
    benchmark::DoNotOptimize(columns);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["columns_of_the_day"] = columns;
}
BENCHMARK(BM_CheckPageDays)->Unit(benchmark::kMillisecond);

// The grabber's station listing over a page of range(0) KB whose columns have no title: the
// time per MB stays flat when each column's searches end with the column.
void BM_ListStationsWithoutTitles(benchmark::State& state) {
  const std::string column =
      "<div class=\"cell-station-top-ST0001\"><span>programmes</span></div>"
      "<div class=\"cell-station-bottom-ST0001\"></div>\n";
  std::string html;
  while (html.size() < static_cast<size_t>(state.range(0)) * 1024) html += column;
  const std::vector<unsigned char> page(html.begin(), html.end());
  testing::RecordingScreen screen;
  IconvCharset charset;
  const Settings settings;
  int16_t counter = 0;
  const PageContext ctx{page, screen, charset, settings, counter};
  size_t stations = 0;
  for (auto _ : state) stations = grabber::PageStations(ctx).size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["stations"] = static_cast<double>(stations);
}
BENCHMARK(BM_ListStationsWithoutTitles)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

// One station column of range(0) cells, with a genre class each (range(1) 1) or none: the time
// per cell stays the same as the column grows.
void BM_ParseLongColumn(benchmark::State& state) {
  const auto cells = static_cast<int>(state.range(0));
  const bool classes = state.range(1) != 0;
  std::string html = "<div class=\"cell-station-top-ST0001\" title=\"局\"></div>\n";
  auto cell = [&](const char* stamp) {
    html += "<div class=\"cell-schedule";
    html += classes ? " genre-105" : "";
    html += "\"><div id=\"cell-ST0001";
    html += stamp;
    html +=
        "\"><span class=\"schedule-title\">番組</span>"
        "<span class=\"schedule-summary\">概要</span></div></div>\n";
  };
  for (int c = 0; c < cells; ++c) cell("202503011200");
  cell("202503020500");
  html += "<div class=\"cell-station-bottom-ST0001\"></div>\n";
  const std::vector<unsigned char> page(html.begin(), html.end());
  testing::RecordingScreen screen;
  screen.running = true;
  IconvCharset charset;
  Settings settings;
  BatchFields batch;
  batch.target_date = DateTime{2025, 3, 1};
  batch.broadcast_day_start = DateTime{2025, 3, 1, 5, 0, 0};
  int16_t counter = 0;
  EntryList entries;
  const PageContext ctx{page, screen, charset, settings, counter};
  for (auto _ : state) {
    ParseStationColumn(ctx, batch, 0, u"局", entries);
    entries.Clear();
    screen.log.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["ns/cell"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * cells,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

BENCHMARK(BM_ParseLongColumn)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvex
