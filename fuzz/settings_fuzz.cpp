// The settings reader over arbitrary bytes (code page 932).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "fuzz_support.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "shell/settings_file.h"

// Hands the whole input to ParseSettings as one settings text, then checks limits the result must
// keep whatever the bytes were. No expected reading is compared; a broken limit goes to
// fuzz::Fail. Settings and log are made anew on each call, and just the converter is kept between
// calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  static const IconvCharset charset;
  Settings settings;
  std::vector<std::u16string> log_lines;
  // The explicit length keeps zero bytes in the text; an empty input must pass the checks below on
  // defaults alone.
  ParseSettings(std::string_view(reinterpret_cast<const char*>(data), size), charset, settings,
                log_lines);

  for (const Station& station : settings.stations) {
    // Counts UTF-16 units, not code page 932 bytes; an empty code passes.
    if (station.code.size() > 4) fuzz::Fail("station code longer than 4", station.code);
  }
  for (const auto* rules : {&settings.chg_rules, &settings.top_rules}) {
    for (const ReplaceRule& rule : *rules) {
      // The search is empty here, so the replacement identifies the rule in the report.
      if (rule.search.empty()) fuzz::Fail("replace rule with an empty search", rule.replacement);
    }
  }
  for (const PairMergeRule& rule : settings.cmb_rules) {
    if (rule.first_key.empty() || rule.second_key.empty()) fuzz::Fail("cmb rule with an empty key");
  }
  for (const KeyMergeRule& rule : settings.CMB_rules) {
    if (rule.key.empty()) fuzz::Fail("CMB rule with an empty key", rule.delimiters);
  }
  // A TAB cuts every line that could carry a rule, so no rule text holds one.
  auto no_tab = [](const std::u16string& t) { return t.find(u'\t') == std::u16string::npos; };
  for (const ReplaceRule& rule : settings.chg_rules) {
    if (!no_tab(rule.search) || !no_tab(rule.replacement)) fuzz::Fail("chg rule with a TAB");
  }
  if (settings.etime_mode < 0 || settings.etime_mode > 9) fuzz::Fail("etime mode not one digit");
  if (settings.titlx < 0 || settings.titlx > 9) fuzz::Fail("titlx not one digit");
  // The prefix match is case-sensitive.
  const bool http = settings.site.starts_with("http://") || settings.site.starts_with("https://");
  if (!http) fuzz::Fail("site without http:// or https://");
  // The address goes to the browser as one word.
  if (settings.site.find_first_of(" \t\"") != std::string::npos)
    fuzz::Fail("site with a blank or a quote");
  return 0;
}
