#include "entries/post_process.h"

#include <algorithm>
#include <bitset>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "entries/entry_row.h"

namespace norvex {

namespace {

using Text = std::u16string;
using View = std::u16string_view;
constexpr size_t kNone = View::npos;

// One rule stops rewriting a row after this many replacements: a replacement that holds its own
// search text would otherwise never end.
constexpr int kMaxReplacementsPerRule = 1000;
// Nor may a rule make a row longer than this (or than the row was before it, when the page gave
// a longer one): a self-feeding rule would otherwise grow every row by the cap times its
// replacement and send rows of megabytes to the database.
constexpr size_t kMaxRowLengthByRules = 65536;

// The border table of Knuth-Morris-Pratt: border[i] is the length of the longest proper prefix
// of needle[0, i) that is also its suffix.
std::vector<size_t> Borders(std::u16string_view needle) {
  std::vector<size_t> border(needle.size() + 1, 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k];
    if (needle[i] == needle[k]) ++k;
    border[i + 1] = k;
  }
  return border;
}

// Knuth-Morris-Pratt: linear in haystack and needle whatever their content.
size_t FindLinear(View hay, View needle, size_t from) {
  const std::vector<size_t> border = Borders(needle);
  for (size_t i = from, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = border[k];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) return i + 1 - k;
  }
  return kNone;
}

// Titles and summaries can be tens of kilobytes, and a type-3 merge looks for a whole summary in
// another row: long needles take the search whose cost does not grow with their length.
size_t Find(View hay, View needle, size_t from = 0) {
  if (needle.empty() || from > hay.size() || hay.size() - from < needle.size()) return kNone;
  if (needle.size() <= 64) return hay.find(needle, from);
  return FindLinear(hay, needle, from);
}

bool Contains(View row, View key) { return Find(row, key) != kNone; }

// Title and summary split at the first TAB; a row without one is all title (and merges give it
// its TAB back).
struct Parts {
  View title;
  View summary;
};

Parts TitleAndSummary(View row) {
  const EntryFields f = SplitEntryRow(row);
  return {f.title, f.summary};
}

// The fixed columns of a merged row: start from the first row, end from the second, genre from
// the first. Taken by position, so a row whose columns a rule has shifted still merges.
Text MergedHead(View first, View second) {
  Text row;
  row += Columns(first, 1, kEndColumn - 1);
  row += Columns(second, kEndColumn, kGenreColumn - 1);
  row += Columns(first, kGenreColumn, kTitleColumn - 1);
  return row;
}

// The part of the second row that a CMB merge appends to the first title: the text from the
// first opening delimiter through the first closing one, both searched in the whole row. When
// either is missing, the pair is empty, or the closing one comes first, the whole second title.
View DelimitedPart(View second, View delimiters) {
  if (!delimiters.empty()) {
    const size_t open = second.find(delimiters.front());
    const size_t close = second.find(delimiters.back());
    if (open != kNone && close != kNone && open <= close) {
      return second.substr(open, close - open + 1);
    }
  }
  return TitleAndSummary(second).title;
}

Text MergeByKey(View first, View second, const KeyMergeRule& rule) {
  const Parts a = TitleAndSummary(first);
  const Parts b = TitleAndSummary(second);
  Text row = MergedHead(first, second);
  row += a.title;
  row += DelimitedPart(second, rule.delimiters);
  row += u'\t';
  row += a.summary;
  if (rule.type == u'2') {
    row += b.summary;
  } else if (rule.type == u'3') {
    if (!b.summary.empty() && !Contains(row, b.summary)) row += b.summary;
  }
  return row;
}

Text MergeByPair(View first, View second) {
  const Parts a = TitleAndSummary(first);
  const Parts b = TitleAndSummary(second);
  Text row = MergedHead(first, second);
  row += a.title;
  row += b.title;
  row += u'\t';
  row += a.summary;
  row += b.summary;
  return row;
}

// Which characters a row holds, kept as a superset while rules rewrite it: a search text with a
// character the row lacks cannot occur, so most of many rules cost nothing on a long row.
class CharPresence {
 public:
  void Reset(View row) {
    seen_.reset();
    Add(row);
  }
  void Add(View text) {
    for (char16_t c : text) seen_.set(c);
  }
  bool MayContain(View text) const {
    return std::all_of(text.begin(), text.end(), [this](char16_t c) { return seen_.test(c); });
  }

 private:
  std::bitset<65536> seen_;
};

class PostProcessor {
 public:
  PostProcessor(ScreenPort& host, EntryList& entries, const Settings& settings)
      : host_(host), entries_(entries), settings_(settings) {}

  void Run(int16_t conversion_counter) {
    Replace();
    MergeByKeys();
    MergeByPairs();
    host_.LogAndSelect(Decimal(Rows()) + u" 件 漢字変換 " + Decimal(conversion_counter) +
                       u"文字 文字列変換 " + Decimal(replacements_) + u"件 結合 " +
                       Decimal(merges_) + u"件");
  }

 private:
  int Rows() const { return static_cast<int>(entries_.size()); }
  const Text& Row(int i) const { return entries_[static_cast<size_t>(i)]; }

  void Replace() {
    // Without rules no row changes: the copy and the presence table would cost each row for
    // nothing.
    if (settings_.chg_rules.empty() && settings_.top_rules.empty()) return;
    const int rows = Rows();
    for (int i = 0; i < rows && i < Rows(); ++i) {
      Text row = Row(i);
      bool changed = false;
      if (!settings_.chg_rules.empty()) presence_.Reset(row);
      for (const ReplaceRule& rule : settings_.chg_rules) {
        if (!presence_.MayContain(rule.search)) continue;
        if (ApplyChgRule(row, rule)) {
          changed = true;
          presence_.Add(rule.replacement);
        }
      }
      for (const ReplaceRule& rule : settings_.top_rules) {
        changed |= ApplyTopRule(row, rule);
      }
      if (changed && i < Rows()) entries_.Replace(static_cast<size_t>(i), std::move(row));
    }
  }

  // The first occurrence when it starts within the first ten characters of the title (columns
  // 49-58); an earlier or later first occurrence ends the rule for the row.
  static size_t FirstAtTitleHead(View row, View search, size_t from) {
    constexpr size_t kFirst = kTitleColumn - 1;
    constexpr size_t kLast = kFirst + 9;
    const size_t at =
        Find(row.substr(0, std::min(row.size(), kLast + search.size())), search, from);
    return at != kNone && at >= kFirst ? at : kNone;
  }

  // Whether one more replacement may be made, the row being `length` characters long after
  // it; logs why not.
  bool MayReplace(int done, size_t length, size_t limit, const ReplaceRule& rule, View kind) {
    if (done == kMaxReplacementsPerRule) {
      host_.Log(u"置換が" + Decimal(kMaxReplacementsPerRule) + u"回に達したので打ち切り " +
                Text(kind) + rule.search + u"," + rule.replacement);
      return false;
    }
    if (length > limit) {
      host_.Log(u"置換で行が" + Decimal(static_cast<int64_t>(limit)) +
                u"文字を超えるので打ち切り " + Text(kind) + rule.search + u"," + rule.replacement);
      return false;
    }
    return true;
  }

  void Replaced() {
    ++replacements_;
    host_.Yield();
  }

  // Every leftmost occurrence replaced until none is left, as if the row were searched again
  // from column 1 after each replacement, in one pass: characters stream from the row, and from
  // each replacement put back in front of what is left of it, into the new row. A KMP state kept
  // for every character of the new row finds an occurrence the moment it is complete; taking it
  // back out leaves the state of the text before it, so an occurrence that a replacement forms
  // with its left neighbours is found as the search from column 1 would find it.
  bool ApplyChgRule(Text& row, const ReplaceRule& rule) {
    const View search = rule.search;
    const View replacement = rule.replacement;
    const size_t first = Find(row, search);
    if (first == kNone) return false;
    const std::vector<size_t> border = Borders(search);
    const size_t limit = std::max(row.size(), kMaxRowLengthByRules);

    Text out;
    std::vector<size_t> state;  // state[i]: how much of search out[0, i] ends with
    out.reserve(row.size());
    state.reserve(row.size());
    std::vector<View> ahead{View(row)};  // what is left to stream, its front last
    size_t left = row.size();            // characters in ahead
    int done = 0;
    while (!ahead.empty()) {
      View& next = ahead.back();
      if (next.empty()) {
        ahead.pop_back();
        continue;
      }
      const char16_t c = next.front();
      next.remove_prefix(1);
      --left;
      size_t k = state.empty() ? 0 : state.back();
      while (k > 0 && c != search[k]) k = border[k];
      if (c == search[k]) ++k;
      out.push_back(c);
      state.push_back(k);
      if (k < search.size()) continue;
      const size_t length = out.size() - search.size() + replacement.size() + left;
      if (!MayReplace(done, length, limit, rule, u"chg ")) break;
      out.resize(out.size() - search.size());
      state.resize(out.size());
      ahead.push_back(replacement);
      left += replacement.size();
      ++done;
      Replaced();
    }
    for (auto rest = ahead.rbegin(); rest != ahead.rend(); ++rest) out += *rest;
    row = std::move(out);
    return done > 0;
  }

  // A top rule replaces at the head of the title only, so the row is rewritten in place. Before
  // a replacement at p no occurrence began before p, so the next one begins no earlier than where
  // one could overlap the new text: the search resumes there with the same result as a search
  // from column 1.
  bool ApplyTopRule(Text& row, const ReplaceRule& rule) {
    const View search = rule.search;
    if (search.empty()) return false;
    const size_t limit = std::max(row.size(), kMaxRowLengthByRules);
    int done = 0;
    size_t at = FirstAtTitleHead(row, search, 0);
    while (at != kNone) {
      const size_t length = row.size() - search.size() + rule.replacement.size();
      if (!MayReplace(done, length, limit, rule, u"top ")) break;
      row.replace(at, search.size(), rule.replacement);
      ++done;
      Replaced();
      at = FirstAtTitleHead(row, search, at >= search.size() - 1 ? at - (search.size() - 1) : 0);
    }
    return done > 0;
  }

  void MergeByKeys() {
    if (Rows() < 2 || settings_.CMB_rules.empty()) return;
    int i = 0;
    while (i + 1 < Rows()) {
      const Text first = Row(i);
      const Text second = Row(i + 1);
      bool merged = false;
      for (const KeyMergeRule& rule : settings_.CMB_rules) {
        if (!rule.key.empty() && Contains(first, rule.key) && Contains(second, rule.key)) {
          const Text row = MergeByKey(first, second, rule);
          Store(i, row);
          if (settings_.debug_level > 0) host_.Log(u"--[" + row);
          merged = true;
          break;
        }
        host_.Yield();
      }
      if (!merged) ++i;
    }
  }

  void MergeByPairs() {
    if (Rows() <= 2 || settings_.cmb_rules.empty()) return;
    const int m = Rows();
    for (int i = 0; i <= m - 2; ++i) {
      for (const PairMergeRule& rule : settings_.cmb_rules) {
        if (i + 1 < Rows() && !rule.first_key.empty() && !rule.second_key.empty()) {
          const Text first = Row(i);
          const Text second = Row(i + 1);
          if (Contains(first, rule.first_key) && Contains(second, rule.second_key)) {
            Store(i, MergeByPair(first, second));
          }
        }
        host_.Yield();
      }
    }
  }

  // The merged row takes row i's place and its successor leaves the list.
  void Store(int i, View row) {
    entries_.Replace(static_cast<size_t>(i), Text(row));
    entries_.Remove(static_cast<size_t>(i) + 1);
    ++merges_;
  }

  ScreenPort& host_;
  EntryList& entries_;
  const Settings& settings_;
  int64_t replacements_ = 0;
  int64_t merges_ = 0;
  CharPresence presence_;
};

}  // namespace

void PostProcessEntries(ScreenPort& host, EntryList& entries, const Settings& settings,
                        int16_t conversion_counter) {
  PostProcessor(host, entries, settings).Run(conversion_counter);
}

void WrapTitle(ScreenPort& host, EntryList& entries, const Charset& charset,
               const Settings& settings, int16_t row_index) {
  if (row_index < 0 || static_cast<size_t>(row_index) >= entries.size()) return;
  const Text& row = entries[static_cast<size_t>(row_index)];
  // A title whose TAB stands up to column 116 (at most 67 characters) is left whole, even when
  // its double-byte characters take more than the title's bytes.
  constexpr size_t kLastUnwrappedTabColumn = 116;
  // The most bytes of code page 932 a wrapped title keeps; the rest heads the summary.
  constexpr size_t kMaxTitleBytes = 126;
  const size_t tab = row.find(u'\t');  // 0-based: the TAB stands at column tab + 1
  if (tab == kNone || tab + 1 <= kLastUnwrappedTabColumn) return;
  Text wrapped(row.substr(0, kTitleColumn - 1));
  wrapped.reserve(row.size());
  size_t width = 0;
  bool inserted = false;
  for (size_t k = kTitleColumn - 1; k < tab; ++k) {
    width += charset.TextToSJis(View(&row[k], 1)).size() == 2 ? 2 : 1;
    // The TAB never parts the two halves of a character beyond the BMP (the grabber keeps such
    // characters).
    const bool low_half = row[k] >= 0xDC00 && row[k] <= 0xDFFF;
    if (width > kMaxTitleBytes && !inserted && !low_half) {
      wrapped += u'\t';
      inserted = true;
    }
    wrapped += row[k];
  }
  // With a TAB moved into the title the old one goes, so its tail runs into the summary.
  wrapped += View(row).substr(inserted ? tab + 1 : tab);
  entries.Replace(static_cast<size_t>(row_index), wrapped);
  if (settings.debug_level > 0) host.Log(wrapped);
}

}  // namespace norvex
