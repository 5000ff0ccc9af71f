// PostProcessEntries over one station's day: 40 rows, 50 chg, 20 top, 10 CMB and 10 cmb rules.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "entries/entry_row.h"
#include "entries/post_process.h"
#include "tests/support/recording_screen.h"

namespace norvex {
namespace {

// Builds 40 half-hour rows that follow each other from 05:00, with the titles in rotation and the
// same summary in each row, so the rules in Rules() have text to find throughout the list.
std::vector<std::u16string> StationDay() {
  static const char16_t* const kTitles[] = {
      u"【字】ニュース・天気（１）", u"◆連続ドラマ　第５話【再】", u"映画「遠い海」（前編）",
      u"映画「遠い海」（後編）",     u"▽料理の時間　旬の野菜で",   u"ニュース・天気（２）",
      u"アニメ　星の子【字】【デ】", u"ドキュメント　山の暮らし",  u"プロ野球中継　東京×大阪",
      u"プロ野球中継（延長）",       u"【新】クイズ王決定戦！",    u"旅番組　湯けむり紀行［二］",
  };
  static const char16_t* const kSummary =
      u"番組の内容をお伝えします。出演者は（株）放送の皆さん、司会は山田太郎。"
      u"今回は特集として、地域の話題と天気予報、交通情報をお届けします。【字】";
  std::vector<std::u16string> rows;
  for (int i = 0; i < 40; ++i) {
    // The count runs past 1440 at the end of the list, and the hour wraps at 24: i = 39 gives 300
    // + 1170 = 1470, written as 00:30.
    const int from = 300 + i * 30;  // minutes after midnight, 05:00 on
    // Pads hour and minute to two digits: 300 gives "5" and "0", joined as 05:00.
    auto hhmm = [](int m) {
      const std::u16string h = Decimal(m / 60 % 24), mm = Decimal(m % 60);
      return (h.size() < 2 ? u"0" + h : h) + u":" + (mm.size() < 2 ? u"0" + mm : mm);
    };
    // With 12 titles over 40 rows, the first four titles occur four times and the others three.
    rows.push_back(MakeEntryRow(u"2026/12/22", u"2026/12/22 " + hhmm(from),
                                u"2026/12/22 " + hhmm(from + 30), u"J*", kTitles[i % 12],
                                kSummary));
  }
  return rows;
}

// Mixes a few rules whose text occurs in StationDay() with many that match nothing, so the time
// includes searches that fail.
Settings Rules() {
  Settings s;
  for (int i = 0; i < 50; ++i) {
    // Each of these eight search texts occurs in a title or the summary; the 42 fillers, numbered
    // 8 to 49, occur in neither.
    static const char16_t* const kChg[][2] = {
        {u"【字】", u""}, {u"【再】", u""}, {u"【デ】", u""},  {u"（株）", u"㈱"},
        {u"　", u" "},    {u"！", u"!"},    {u"［二］", u"2"}, {u"×", u"x"},
    };
    if (i < 8) {
      s.chg_rules.push_back({kChg[i][0], kChg[i][1]});
    } else {
      s.chg_rules.push_back({u"未使用" + Decimal(i), u""});
    }
  }
  for (int i = 0; i < 20; ++i) {
    // The first three marks each begin one title; ● and the numbered fillers begin none.
    static const char16_t* const kTop[] = {u"◆", u"▽", u"【新】", u"●"};
    s.top_rules.push_back({i < 4 ? kTop[i] : u"＃" + Decimal(i), u""});
  }
  for (int i = 0; i < 10; ++i) {
    // Only rules 0 and 1 name text found in the titles, each in two of the twelve.
    s.CMB_rules.push_back({i % 2 == 0 ? u'2' : u'3',
                           i == 0   ? u"プロ野球中継"
                           : i == 1 ? u"遠い海"
                                    : u"該当なし" + Decimal(i),
                           u"（）"});
  }
  for (int i = 0; i < 10; ++i) {
    // Rule 0 pairs words from the first two titles, which stand in neighbouring rows; the other
    // pairs occur nowhere.
    s.cmb_rules.push_back(
        {i == 0 ? u"ニュース" : u"前" + Decimal(i), i == 0 ? u"連続ドラマ" : u"後" + Decimal(i)});
  }
  return s;
}

void BM_PostProcessEntries(benchmark::State& state) {
  const std::vector<std::u16string> rows = StationDay();
  const Settings settings = Rules();
  testing::RecordingScreen screen;
  EntryList entries;
  for (auto _ : state) {
    // The pass changes the list in place, so each iteration refills it from the untouched rows,
    // outside the measured time.
    state.PauseTiming();
    screen.log.clear();
    entries.Clear();
    for (const auto& r : rows) entries.Append(r);
    state.ResumeTiming();
    PostProcessEntries(screen, entries, settings, 0);
  }
  state.counters["rows_out"] = static_cast<double>(entries.size());
  // The log is cleared before each pass, so this is the first line of the last one; at() throws if
  // nothing was logged.
  state.SetLabel(TextToUtf8(screen.log.at(0)));
}
BENCHMARK(BM_PostProcessEntries)->Unit(benchmark::kMicrosecond);

// A chg rule whose replacement holds its own search text, over 64 rows: every row is rewritten
// up to the replacement cap or the row-length bound, whichever comes first.
void BM_SelfFeedingChgRule(benchmark::State& state) {
  Settings settings;
  // Each replacement turns one letter into 1500, a growth of 1499 characters that all match again.
  settings.chg_rules.push_back({u"a", std::u16string(1500, u'a')});
  const std::u16string row =
      MakeEntryRow(u"2026/12/22", u"2026/12/22 05:00", u"2026/12/22 05:30", u"J*", u"ra", u"");
  testing::RecordingScreen screen;
  EntryList entries;
  size_t length = 0;
  for (auto _ : state) {
    state.PauseTiming();
    screen.log.clear();
    entries.Clear();
    for (int i = 0; i < 64; ++i) entries.Append(row);
    state.ResumeTiming();
    PostProcessEntries(screen, entries, settings, 0);
    // All 64 rows start out identical, so the first one stands for the rest.
    length = entries[0].size();
  }
  state.counters["row_length"] = static_cast<double>(length);
}
BENCHMARK(BM_SelfFeedingChgRule)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvex
