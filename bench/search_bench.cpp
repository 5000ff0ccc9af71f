// Page search throughput against memmem over the same bytes, and the decoding of one short
// stretch of Japanese text, as the parsers ask for it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "parse/page_search.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "tests/support/recording_screen.h"

namespace norvex {
namespace {

constexpr size_t kPageBytes = 1 << 20;
// Begins with '<', the commonest byte of the markup, and occurs nowhere in the page.
constexpr std::string_view kAbsentNeedle = "<div class=\"station-none\">";

// About 1 MB of chart markup: cells with ids, heights, genre classes and Japanese text.
std::vector<unsigned char> ChartLikePage() {
  const std::string cell =
      "<td id=\"cell-202603050530\" class=\"genre-L1\" style=\"height:90px\">"
      "<span class=\"time\">05:30</span><a href=\"/iepg/123\">朝のニュース・天気</a>"
      "<p>今日の話題をお届けします。出演者ほか</p></td>\n";
  std::vector<unsigned char> page;
  page.reserve(kPageBytes);
  while (page.size() < kPageBytes) {
    const size_t take = std::min(cell.size(), kPageBytes - page.size());
    page.insert(page.end(), cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return page;
}

struct Fixture {
  std::vector<unsigned char> page = ChartLikePage();
  testing::RecordingScreen screen;
  IconvCharset charset;
  Settings settings;
  int16_t counter = 0;
  PageContext Ctx() { return {page, screen, charset, settings, counter}; }
};

void BM_FindBytesToEndNoMatch(benchmark::State& state) {
  Fixture f;
  f.screen.SetPageProgressMax(static_cast<int>(f.page.size()));
  const PageContext ctx = f.Ctx();
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindBytesToEnd(ctx, 0, kAbsentNeedle));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.page.size()));
  state.counters["yields_per_scan"] =
      static_cast<double>(f.screen.yields) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindBytesToEndNoMatch);

void BM_MemmemNoMatch(benchmark::State& state) {
  const std::vector<unsigned char> page = ChartLikePage();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        memmem(page.data(), page.size(), kAbsentNeedle.data(), kAbsentNeedle.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_MemmemNoMatch);

void BM_DecodeText100Bytes(benchmark::State& state) {
  Fixture f;
  f.settings.numf = u"０１２３４５６７８９";
  f.settings.numt = u"0123456789";
  const std::string text = "今日の話題をお届けします。出演者ほか第１２回『ドラマ特集』の再放送です";
  f.page.assign(text.begin(), text.end());
  const PageContext ctx = f.Ctx();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeText(ctx, 0, 100, 1));
  }
}
BENCHMARK(BM_DecodeText100Bytes);

// The same stretch with character references, as a title with "&amp;" and "&#x2605;" has them.
void BM_DecodeMarkupText100Bytes(benchmark::State& state) {
  Fixture f;
  f.settings.numf = u"０１２３４５６７８９";
  f.settings.numt = u"0123456789";
  const std::string text =
      "今日の話題&amp;お届けします。出演者ほか第１２回&quot;ドラマ特集&quot;&#x2605;の再放送です";
  f.page.assign(text.begin(), text.end());
  const PageContext ctx = f.Ctx();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeMarkupText(ctx, 0, 100, 1));
  }
}
BENCHMARK(BM_DecodeMarkupText100Bytes);

}  // namespace
}  // namespace norvex
