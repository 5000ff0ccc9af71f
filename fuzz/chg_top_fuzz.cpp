// The chg and top replacements against the plain reading of the rules: search the row from
// column 1, replace the first occurrence, search again, until none is left (for a top rule: until
// the first occurrence does not start within the title's first ten characters, columns 49-58).
// A rule stops after 1000 replacements or before one that would make the row longer than 65536
// characters (or than the row was when the rule began, if longer). The rows and the replacement
// count of the summary line must be the reference's.
//
// Input: byte 0 is the separator; the rest is cut at it into pieces. "c" + search "," replacement
// is a chg rule, "t" + the same a top rule, "r" + title [TAB summary] an entry row of 2024/05/01,
// "R" + text a raw row. Bytes below 0x80 are themselves; the others stand for a few Japanese
// characters, so that short alphabets make rules meet their rows often.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "entries/entry_list.h"
#include "entries/entry_row.h"
#include "entries/post_process.h"
#include "fuzz_support.h"
#include "tests/support/recording_screen.h"

namespace {

using namespace norvex;

constexpr std::u16string_view kWide = u"あア字映画（）　";

std::u16string Chars(std::string_view bytes) {
  std::u16string text;
  for (unsigned char b : bytes) text += b < 0x80 ? char16_t{b} : kWide[b % kWide.size()];
  return text;
}

// One rule over one row the slow way; returns the replacements made.
int Naive(std::u16string& row, const ReplaceRule& rule, bool top) {
  constexpr size_t kTitleHead = 48;  // column 49, from 0
  const size_t limit = std::max<size_t>(row.size(), 65536);
  int done = 0;
  while (done < 1000) {
    const size_t at = row.find(rule.search);
    if (at == std::u16string::npos) break;
    if (top && (at < kTitleHead || at > kTitleHead + 9)) break;
    if (row.size() - rule.search.size() + rule.replacement.size() > limit) break;
    row = row.substr(0, at) + rule.replacement + row.substr(at + rule.search.size());
    ++done;
  }
  return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char separator = static_cast<char>(data[0]);
  const auto pieces =
      fuzz::Pieces(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), separator);
  Settings settings;
  EntryList entries;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    const std::u16string text = Chars(piece.substr(1));
    if (piece[0] == 'c' || piece[0] == 't') {
      const size_t comma = text.find(u',');
      if (comma == 0 || comma == std::u16string::npos) continue;  // the reader makes none such
      ReplaceRule rule{text.substr(0, comma), text.substr(comma + 1)};
      (piece[0] == 'c' ? settings.chg_rules : settings.top_rules).push_back(rule);
    } else if ((piece[0] == 'r' || piece[0] == 'R') && entries.size() < 16) {
      if (piece[0] == 'R') {
        entries.Append(text);
        continue;
      }
      const size_t tab = text.find(u'\t');
      const std::u16string_view v(text);
      entries.Append(MakeEntryRow(u"2024/05/01", u"2024/05/01 05:00", u"2024/05/01 06:00", u"G*",
                                  v.substr(0, tab),
                                  tab == std::u16string::npos ? u"" : v.substr(tab + 1)));
    }
  }

  std::vector<std::u16string> want = entries.rows();
  int replacements = 0;
  for (std::u16string& row : want) {
    for (const ReplaceRule& rule : settings.chg_rules) replacements += Naive(row, rule, false);
    for (const ReplaceRule& rule : settings.top_rules) replacements += Naive(row, rule, true);
  }

  testing::RecordingScreen screen;
  PostProcessEntries(screen, entries, settings, 0);
  for (size_t i = 0; i < want.size(); ++i) {
    if (entries[i] != want[i]) fuzz::Fail("a row after the rules", entries[i] + u" | " + want[i]);
  }
  const std::u16string summary = Decimal(static_cast<int64_t>(want.size())) +
                                 u" 件 漢字変換 0文字 文字列変換 " + Decimal(replacements) +
                                 u"件 結合 0件";
  if (screen.log.empty() || screen.log.back() != summary)
    fuzz::Fail("the summary line", screen.log.empty() ? u"" : screen.log.back() + u" | " + summary);
  return 0;
}
