// Every parser of text that comes from outside (the chart page, the settings file, the grabber's
// config, an existing XMLTV file, an HTTP answer's header, a started program's command line) run
// on inputs of range(0) KB, 512 to 4096: the time per MB stays flat for a parser that is linear,
// and a path that grows with the square of its input shows as a rate that halves per doubling.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/datetime.h"
#include "base/text.h"
#include "grabber/output_target.h"
#include "grabber/station_config.h"
#include "parse/char_refs.h"
#include "parse/column_parser.h"
#include "parse/page_dates.h"
#include "parse/page_encoding.h"
#include "parse/page_search.h"
#include "platform/common/download/download_failure.h"
#include "platform/common/process/command_line.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "shell/settings_file.h"
#include "tests/support/recording_screen.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

constexpr int kCellsPerColumn = 40;

size_t WantedBytes(const benchmark::State& state) {
  return static_cast<size_t>(state.range(0)) * 1024;
}

// Repeats pieces made by piece(i) until the text holds at least bytes.
template <typename Piece>
std::string Grown(size_t bytes, Piece piece) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += piece(i);
  return text;
}

// The sample site's chart page with as many station columns as make it about bytes long.
struct SizedChart {
  std::vector<unsigned char> page;
  int stations = 0;
};

SizedChart ChartOfSize(size_t bytes) {
  const DateTime day{2025, 3, 1};
  const size_t one = sample::MakeChartPage(day, sample::ChartOptions{1, kCellsPerColumn}).size();
  const size_t two = sample::MakeChartPage(day, sample::ChartOptions{2, kCellsPerColumn}).size();
  const size_t per_station = std::max<size_t>(two - one, 1);
  const int stations =
      static_cast<int>(std::max<size_t>((bytes + per_station / 2) / per_station, 1));
  const std::string html =
      sample::MakeChartPage(day, sample::ChartOptions{stations, kCellsPerColumn});
  return {std::vector<unsigned char>(html.begin(), html.end()), stations};
}

void SetRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["input_KB"] = static_cast<double>(bytes) / 1024.0;
}

// Sizes of the page and of every other input: half the real page's size up to four times it.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int kb : {512, 1024, 2048, 4096}) b->Arg(kb);
  b->Unit(benchmark::kMillisecond);
}

// Every column parsed in turn as the batch does; range(1) 1 with the end-time estimation.
void BM_ScaleParseChartPage(benchmark::State& state) {
  const SizedChart chart = ChartOfSize(WantedBytes(state));
  testing::RecordingScreen screen;
  screen.running = true;
  screen.SetPageProgressMax(static_cast<int>(chart.page.size()));
  IconvCharset charset;
  Settings settings;
  if (state.range(1) != 0) {
    settings.etime_mode = 1;
    settings.etime_threshold = u"00:10";
    settings.etime_extension = u"00:05";
  }
  BatchFields batch;
  batch.target_date = DateTime{2025, 3, 1};
  batch.broadcast_day_start = DateTime{2025, 3, 1, 5, 0, 0};
  int16_t counter = 0;
  EntryList entries;
  const PageContext ctx{chart.page, screen, charset, settings, counter};
  size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    int32_t pos = 0;
    for (int s = 0; s < chart.stations; ++s) {
      pos = ParseStationColumn(ctx, batch, pos, u"局", entries);
      rows += entries.size();
      entries.Clear();
      if (pos == 0) break;
      ++pos;
    }
    screen.log.clear();
  }
  SetRate(state, chart.page.size());
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ScaleParseChartPage)
    ->ArgsProduct({{512, 1024, 2048, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A search for a marker that the page does not hold: the whole page scanned, with its yields
// and progress.
void BM_ScaleSearchPage(benchmark::State& state) {
  const SizedChart chart = ChartOfSize(WantedBytes(state));
  testing::RecordingScreen screen;
  screen.running = true;
  screen.SetPageProgressMax(static_cast<int>(chart.page.size()));
  IconvCharset charset;
  const Settings settings;
  int16_t counter = 0;
  const PageContext ctx{chart.page, screen, charset, settings, counter};
  for (auto _ : state) benchmark::DoNotOptimize(FindBytesToEnd(ctx, 0, "cell-station-top-ZZ"));
  SetRate(state, chart.page.size());
}
BENCHMARK(BM_ScaleSearchPage)->Apply(Sizes);

// Markup text of Japanese words, references and full-width digits, decoded and narrowed in one
// stretch with the numf/numt table, as a cell's summary is.
std::string MarkupText(size_t bytes) {
  return Grown(bytes, [](int i) {
    return std::string("番組の概要　第") + std::to_string(i % 100) +
           "話 &amp; 特集&#x2605;「ニュース」&quot;１２３&quot; &#9733; ";
  });
}

void BM_ScaleDecodeMarkupText(benchmark::State& state) {
  const std::string text = MarkupText(WantedBytes(state));
  const std::vector<unsigned char> page(text.begin(), text.end());
  testing::RecordingScreen screen;
  IconvCharset charset;
  Settings settings;
  settings.numf = u"１２３";
  settings.numt = u"123";
  int16_t counter = 0;
  const PageContext ctx{page, screen, charset, settings, counter};
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeMarkupText(ctx, 0, static_cast<int32_t>(page.size()), 1));
  }
  SetRate(state, page.size());
}
BENCHMARK(BM_ScaleDecodeMarkupText)->Apply(Sizes);

void BM_ScaleCharacterReferences(benchmark::State& state) {
  const std::string text = MarkupText(WantedBytes(state));
  for (auto _ : state) benchmark::DoNotOptimize(DecodeCharacterReferences(text));
  SetRate(state, text.size());
}
BENCHMARK(BM_ScaleCharacterReferences)->Apply(Sizes);

// The check that the page is UTF-8 at all, on the chart page.
void BM_ScalePageEncoding(benchmark::State& state) {
  const SizedChart chart = ChartOfSize(WantedBytes(state));
  for (auto _ : state) benchmark::DoNotOptimize(MostlyNotUtf8(CountUtf8(chart.page)));
  SetRate(state, chart.page.size());
}
BENCHMARK(BM_ScalePageEncoding)->Apply(Sizes);

void BM_ScalePageDays(benchmark::State& state) {
  const SizedChart chart = ChartOfSize(WantedBytes(state));
  int columns = 0;
  for (auto _ : state) {
    const PageDays days = CountPageDays(chart.page, u"2025/03/01");
    columns = days.columns;
    benchmark::DoNotOptimize(columns);
  }
  SetRate(state, chart.page.size());
  state.counters["columns"] = columns;
}
BENCHMARK(BM_ScalePageDays)->Apply(Sizes);

// A settings file (code page 932, CR LF) of the lines a long-kept one gathers: replacement and
// merge rules, the numf/numt table and comments, and with stations (range(1) 1) a station line
// in every block, each with a code of its own until the 10000 that four digits give run out.
std::string SettingsBytes(size_t bytes, bool stations, const IconvCharset& charset) {
  std::string file = charset.TextToSJis(
      u"site=http://127.0.0.1:8080\r\nmdb=C:\\epgdata\\\r\netime=1,00:10,00:05\r\n");
  for (int i = 0; file.size() < bytes; ++i) {
    std::u16string block;
    if (stations) {
      std::u16string code = Decimal(i % 10000);
      code.insert(0, 4 - code.size(), u'0');
      block += u"2000局" + Decimal(i) + u"," + code + u"\r\n";
    }
    block += u"chg 【字】,[字]\r\ntop ［新］,【新】\r\ncmb ニュース,天気\r\n";
    block += u"numf=１２３\r\nnumt=123\r\n";
    block += u"' 番組名の置き換え " + Decimal(i) + u"\r\n";
    file += charset.TextToSJis(block);
  }
  return file;
}

void BM_ScaleSettingsFile(benchmark::State& state) {
  IconvCharset charset;
  const std::string bytes = SettingsBytes(WantedBytes(state), state.range(1) != 0, charset);
  size_t stations = 0;
  for (auto _ : state) {
    Settings settings;
    std::vector<std::u16string> log_lines;
    ParseSettings(bytes, charset, settings, log_lines);
    stations = settings.stations.size();
  }
  SetRate(state, bytes.size());
  state.counters["stations"] = static_cast<double>(stations);
}
BENCHMARK(BM_ScaleSettingsFile)
    ->ArgsProduct({{512, 1024, 2048, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The grabber's config as --configure writes it, read back for its codes, its left-out stations
// and the lines it keeps.
void BM_ScaleStationConfig(benchmark::State& state) {
  std::vector<grabber::ConfiguredStation> stations;
  std::vector<std::u16string> kept;
  std::u16string text;
  for (size_t wanted = WantedBytes(state); text.size() * 3 / 2 < wanted;) {
    const auto i = static_cast<int>(stations.size());
    std::u16string id = Decimal(i % 1000000);
    id.insert(0, 6 - std::min<size_t>(id.size(), 6), u'0');
    std::u16string code = Decimal(i % 10000);
    code.insert(0, 4 - code.size(), u'0');
    stations.push_back({{id, u"テレビ局" + Decimal(i)}, code, i % 7 != 0});
    if (i % 5 == 0) kept.push_back(u"chg 【字】,[字]" + Decimal(i));
    if (i % 1000 == 999) text = grabber::ConfigText("http://127.0.0.1:8080", stations, kept);
  }
  text = grabber::ConfigText("http://127.0.0.1:8080", stations, kept);
  size_t codes = 0;
  for (auto _ : state) {
    codes = grabber::KnownCodes(text).size();
    benchmark::DoNotOptimize(grabber::LeftOutPageIds(text));
    benchmark::DoNotOptimize(grabber::KeptLines(text));
  }
  SetRate(state, text.size() * 3 / 2);
  state.counters["codes"] = static_cast<double>(codes);
}
BENCHMARK(BM_ScaleStationConfig)->Apply(Sizes);

// The head of an existing --output file: an XMLTV document whose prolog is long with comments
// and processing instructions before its root element.
void BM_ScaleXmltvHead(benchmark::State& state) {
  std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  head += Grown(WantedBytes(state), [](int i) {
    return "<!-- channel " + std::to_string(i) + " -- listed by hand -->\n<?xml-stylesheet x?>\n";
  });
  head += "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<tv>";
  bool xmltv = false;
  for (auto _ : state) {
    xmltv = grabber::BeginsXmltvDocument(head);
    benchmark::DoNotOptimize(xmltv);
  }
  SetRate(state, head.size());
  state.counters["xmltv"] = xmltv ? 1 : 0;
}
BENCHMARK(BM_ScaleXmltvHead)->Apply(Sizes);

// A Retry-After header as a server may send it: blanks round a long run of digits.
void BM_ScaleRetryAfter(benchmark::State& state) {
  const size_t wanted = WantedBytes(state);
  std::string value(wanted / 4, ' ');
  value += std::string(wanted / 2, '9');
  value += std::string(wanted - value.size(), ' ');
  for (auto _ : state) benchmark::DoNotOptimize(RetryAfterSeconds(value));
  SetRate(state, value.size());
}
BENCHMARK(BM_ScaleRetryAfter)->Apply(Sizes);

// A kick= command with many arguments, quoted paths and doubled quotes among them.
void BM_ScaleCommandLine(benchmark::State& state) {
  std::string line = "\"C:\\Program Files\\Browser\\browser.exe\"";
  line += Grown(WantedBytes(state), [](int i) {
    return " --flag=" + std::to_string(i) + " \"C:\\My Documents\\page " + std::to_string(i) +
           ".htm\" \"say \"\"hi\"\"\"\t-x";
  });
  size_t words = 0;
  for (auto _ : state) words = SplitCommandLine(line).size();
  SetRate(state, line.size());
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_ScaleCommandLine)->Apply(Sizes);

}  // namespace
}  // namespace norvex
