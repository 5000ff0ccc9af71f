// Reading a keystroke list of 200 characters into key actions, item by item as the browser
// fetch sends it.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "acquire/send_keys.h"

namespace norvex {
namespace {

// Login answers, a save with a typed path, named keys, groups and Japanese text.
std::u16string KeystrokeList() {
  std::u16string list =
      u"{TAB 3},user01,{TAB},pass+{%}word~,^s,{HOME}+{END}{DEL},"
      u"/home/山田/番組表/{(}録画{)}/stp1.htm,~,%{F4},+(abc)d,^(+(x)),{F12},テレビ王国ログイン,";
  while (list.size() < 200) list += u"{PGDN},";
  list.resize(200);
  return list;
}

void BM_ParseKeystrokeList(benchmark::State& state) {
  const std::u16string list = KeystrokeList();
  for (auto _ : state) {
    size_t keys = 0;
    size_t p = 0;
    while (p < list.size()) {
      size_t comma = list.find(u',', p);
      if (comma == std::u16string::npos) comma = list.size();
      keys += ParseSendKeys(std::u16string_view(list).substr(p, comma - p)).keys.size();
      p = comma + 1;
    }
    benchmark::DoNotOptimize(keys);
  }
  state.SetLabel("200 characters; target < 20 us");
}
BENCHMARK(BM_ParseKeystrokeList)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norvex
