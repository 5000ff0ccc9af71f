#include "guidedb/broadcast_marks.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "guidedb/xml_text.h"

namespace norvex {

namespace {

constexpr size_t kNone = std::u16string_view::npos;

// What a mark says, when XMLTV has an element for it.
enum class Meaning {
  kTextOnly,
  kSubtitles,
  kSignLanguage,
  kBilingual,
  kRepeat,
  kPremiere,
  kLastEpisode,
  kNewSeries,
};

struct MarkWord {
  std::u16string_view word;
  Meaning meaning = Meaning::kTextOnly;
};

// The marks of Japanese listings (ARIB's additional symbols). Those that XMLTV has no element
// for are known only so that a run of marks is seen whole: 【生】【字】 begins with two marks.
constexpr MarkWord kMarkWords[] = {
    {u"字", Meaning::kSubtitles},
    {u"手", Meaning::kSignLanguage},
    {u"二", Meaning::kBilingual},
    {u"再", Meaning::kRepeat},
    {u"初", Meaning::kPremiere},
    {u"終", Meaning::kLastEpisode},
    {u"新", Meaning::kNewSeries},
    {u"解"},  // audio description: no element in the DTD that tv_validate_file uses
    {u"デ"},
    {u"多"},
    {u"生"},
    {u"双"},
    {u"天"},
    {u"交"},
    {u"映"},
    {u"無"},
    {u"料"},
    {u"前"},
    {u"後"},
    {u"販"},
    {u"声"},
    {u"吹"},
    {u"演"},
    {u"移"},
    {u"他"},
    {u"収"},
    {u"S"},
    {u"Ｓ"},
    {u"SS"},
    {u"ＳＳ"},
    {u"B"},
    {u"Ｂ"},
    {u"N"},
    {u"Ｎ"},
    {u"P"},
    {u"Ｐ"},
    {u"W"},
    {u"Ｗ"},
    {u"HV"},
    {u"ＨＶ"},
    {u"SD"},
    {u"ＳＤ"},
    {u"MV"},
    {u"ＭＶ"},
    {u"PPV"},
    {u"ＰＰＶ"},
};
constexpr size_t kLongestMarkWord = 3;

struct Bracket {
  char16_t open;
  char16_t close;
};
constexpr Bracket kBrackets[] = {{u'【', u'】'}, {u'[', u']'}, {u'［', u'］'}};

struct Mark {
  size_t begin = 0;
  size_t end = 0;
  Meaning meaning = Meaning::kTextOnly;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u3000' || c == u'\u00A0'; }

size_t SkipBlanks(std::u16string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

size_t SkipBlanksBack(std::u16string_view text, size_t end) {
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return end;
}

std::u16string_view Trimmed(std::u16string_view text) {
  const size_t begin = SkipBlanks(text, 0);
  return text.substr(begin, SkipBlanksBack(text, text.size()) - begin);
}

std::optional<Meaning> MeaningOf(std::u16string_view word) {
  for (const MarkWord& m : kMarkWords) {
    if (m.word == word) return m.meaning;
  }
  return std::nullopt;
}

// The mark that begins at text[at].
std::optional<Mark> MarkAt(std::u16string_view text, size_t at) {
  if (at >= text.size()) return std::nullopt;
  for (const Bracket& b : kBrackets) {
    if (text[at] != b.open) continue;
    const size_t close = text.find(b.close, at + 1);
    if (close == kNone || close - at - 1 > kLongestMarkWord) return std::nullopt;
    const std::optional<Meaning> meaning = MeaningOf(text.substr(at + 1, close - at - 1));
    if (!meaning) return std::nullopt;
    return Mark{at, close + 1, *meaning};
  }
  return std::nullopt;
}

// The mark that ends just before text[end].
std::optional<Mark> MarkBefore(std::u16string_view text, size_t end) {
  if (end < 3) return std::nullopt;
  for (const Bracket& b : kBrackets) {
    if (text[end - 1] != b.close) continue;
    const size_t open = text.rfind(b.open, end - 2);
    if (open == kNone) return std::nullopt;
    const std::optional<Mark> mark = MarkAt(text, open);
    if (mark && mark->end == end) return mark;
    return std::nullopt;
  }
  return std::nullopt;
}

// Sets the flag of a mark that has an element; false for one that stays text.
bool Take(Meaning meaning, TitleMarks& marks) {
  switch (meaning) {
    case Meaning::kTextOnly:
      return false;
    case Meaning::kSubtitles:
      marks.subtitles = true;
      break;
    case Meaning::kSignLanguage:
      marks.sign_language = true;
      break;
    case Meaning::kBilingual:
      marks.bilingual = true;
      break;
    case Meaning::kRepeat:
      marks.repeat = true;
      break;
    case Meaning::kPremiere:
      marks.premiere = true;
      break;
    case Meaning::kLastEpisode:
      marks.last_episode = true;
      break;
    case Meaning::kNewSeries:
      marks.new_series = true;
      break;
  }
  return true;
}

bool IsDigit(char16_t c) { return IsAsciiDigit(c) || (c >= u'０' && c <= u'９'); }

bool IsNumeral(char16_t c) {
  return IsDigit(c) || std::u16string_view(u"〇一二三四五六七八九十百千").find(c) != kNone;
}

bool IsCloser(char16_t c) { return std::u16string_view(u"」』）)】〕］]").find(c) != kNone; }

bool IsHash(char16_t c) { return c == u'#' || c == u'＃'; }

// U+301C, and U+FF5E, which code page 932 makes of it.
bool IsWaveDash(char16_t c) { return c == u'\u301C' || c == u'\uFF5E'; }

constexpr size_t kMostEpisodeDigits = 4;
// "(1953)" after a film's title is its year.
constexpr size_t kMostPartDigits = 3;

// How many characters before end satisfy is, up to limit + 1.
template <typename Pred>
size_t CountBack(std::u16string_view text, size_t end, size_t limit, Pred is) {
  size_t n = 0;
  while (n <= limit && n < end && is(text[end - 1 - n])) ++n;
  return n;
}

// Where an episode text that ends text begins: 第5話, 第十二回, #17, (3); or kNone.
size_t EpisodeAtEnd(std::u16string_view text) {
  const size_t n = text.size();
  if (n < 2) return kNone;
  const char16_t last = text[n - 1];
  if (last == u'話' || last == u'回') {
    const size_t digits = CountBack(text, n - 1, kMostEpisodeDigits, IsNumeral);
    const size_t at = n - 1 - digits;
    if (digits == 0 || digits > kMostEpisodeDigits || at == 0 || text[at - 1] != u'第')
      return kNone;
    return at - 1;
  }
  if (last == u')' || last == u'）') {
    const size_t digits = CountBack(text, n - 1, kMostPartDigits, IsDigit);
    const size_t at = n - 1 - digits;
    if (digits == 0 || digits > kMostPartDigits || at == 0) return kNone;
    return text[at - 1] == u'(' || text[at - 1] == u'（' ? at - 1 : kNone;
  }
  const size_t digits = CountBack(text, n, kMostEpisodeDigits, IsDigit);
  const size_t hash = n - digits - 1;
  if (digits == 0 || digits > kMostEpisodeDigits || digits == n || !IsHash(text[hash])) {
    return kNone;
  }
  // A "#" joined to a word is part of the word.
  if (hash > 0 && !IsBlank(text[hash - 1]) && !IsCloser(text[hash - 1])) return kNone;
  return hash;
}

// The end of an episode text that begins at text[at]: 第5話, 第3回, #17; or kNone.
size_t EpisodeFrom(std::u16string_view text, size_t at) {
  if (at >= text.size()) return kNone;
  const bool numbered = text[at] == u'第';
  if (!numbered && !IsHash(text[at])) return kNone;
  size_t end = at + 1;
  while (end < text.size() && end - at - 1 <= kMostEpisodeDigits &&
         (numbered ? IsNumeral(text[end]) : IsDigit(text[end]))) {
    ++end;
  }
  const size_t digits = end - at - 1;
  if (digits == 0 || digits > kMostEpisodeDigits) return kNone;
  if (!numbered) return end;
  return end < text.size() && (text[end] == u'話' || text[end] == u'回') ? end + 1 : kNone;
}

bool IsKana(char16_t c) {
  return (c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309E) ||
         (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FE) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

bool IsIdeograph(char16_t c) {
  return (c >= 0x3005 && c <= 0x3007) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsLetter(char16_t c) {
  return IsKana(c) || IsIdeograph(c) || IsAsciiLetter(c) || (c >= u'Ａ' && c <= u'Ｚ') ||
         (c >= u'ａ' && c <= u'ｚ') || (c >= 0x00C0 && c <= 0x024F && c != 0xD7 && c != 0xF7);
}

// A character that would go on the word before it: 第3回戦 is no episode text.
bool IsWordCharacter(char16_t c) { return IsLetter(c) || IsDigit(c); }

enum class Role { kActor, kPresenter, kCommentator, kGuest };

struct Label {
  std::u16string_view word;
  Role role;
};

// The longer of two labels that begin alike comes first.
constexpr Label kLabels[] = {
    {u"出演者", Role::kActor},           {u"出演", Role::kActor},
    {u"声の出演", Role::kActor},         {u"声", Role::kActor},
    {u"司会", Role::kPresenter},         {u"進行", Role::kPresenter},
    {u"語り", Role::kCommentator},       {u"ナレーション", Role::kCommentator},
    {u"ナレーター", Role::kCommentator}, {u"ゲスト", Role::kGuest},
};

// What may stand before a label: a line, a blank or a sentence ends, or a list bullet.
bool OpensLine(char16_t c) {
  return IsBlank(c) || c == u'\r' || c == u'\n' || c == u'。' ||
         std::u16string_view(u"▽◇◆■□●○★☆▼▲△◎※").find(c) != kNone;
}

bool IsColon(char16_t c) { return c == u'：' || c == u':'; }

struct CastLabel {
  Role role;
  size_t names;  // just after the colon
};

std::optional<CastLabel> LabelAt(std::u16string_view text, size_t at) {
  if (at > 0 && !OpensLine(text[at - 1])) return std::nullopt;
  const std::u16string_view rest = text.substr(at);
  for (const Label& label : kLabels) {
    if (rest.size() > label.word.size() && rest.starts_with(label.word) &&
        IsColon(rest[label.word.size()])) {
      return CastLabel{label.role, at + label.word.size() + 1};
    }
  }
  return std::nullopt;
}

bool EndsLine(char16_t c) { return c == u'\r' || c == u'\n' || c == u'\t' || c == u'\u3000'; }

bool IsSeparator(char16_t c) { return c == u'、' || c == u'，' || c == u',' || c == u'／'; }

// Characters that join the letters of a name: Ｊ・Ｒ, ジャン＝ポール, J. Smith, O'Neil, AKB48.
bool IsNameJoiner(char16_t c) {
  return IsDigit(c) || c == u'・' || c == u'･' || c == u'＝' || c == u'=' || c == u'.' ||
         c == u'．' || c == u'\'' || c == u'\u2019';
}

bool IsAsciiWordOrPeriod(char16_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == u'.'; }

constexpr size_t kLongestName = 20;

// A name as listings write one: letters and the joiners of names, a blank only between Latin
// words, no sentence punctuation or brackets.
bool IsPlainName(std::u16string_view name) {
  if (name.empty() || name.size() > kLongestName) return false;
  if (name.find(u"ほか") != kNone) return false;
  bool letter = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (IsLetter(c)) {
      letter = true;
    } else if (c == u' ') {
      if (i == 0 || i + 1 == name.size() || !IsAsciiWordOrPeriod(name[i - 1]) ||
          !IsAsciiLetter(name[i + 1])) {
        return false;
      }
    } else if (!IsNameJoiner(c)) {
      return false;
    }
  }
  return letter;
}

// The names of a cast line's text, or nullopt when a part is no plain name.
std::optional<std::vector<std::u16string_view>> NamesOf(std::u16string_view list) {
  // "ほか" (and others) may close the list, and a sentence may follow only after it.
  const size_t stop = list.find(u'。');
  if (stop != kNone) list = list.substr(0, stop);
  list = Trimmed(list);
  bool others = false;
  for (std::u16string_view tail : {u"ほか", u"他"}) {
    if (list.ends_with(tail)) {
      list = Trimmed(list.substr(0, list.size() - tail.size()));
      others = true;
      break;
    }
  }
  if (stop != kNone && !others) return std::nullopt;
  std::vector<std::u16string_view> names;
  size_t from = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && !IsSeparator(list[i])) continue;
    const std::u16string_view name = Trimmed(list.substr(from, i - from));
    if (!IsPlainName(name)) return std::nullopt;
    names.push_back(name);
    from = i + 1;
  }
  return names;
}

void AddOnce(std::vector<std::u16string>& people, std::u16string_view name) {
  if (std::find(people.begin(), people.end(), name) == people.end()) people.emplace_back(name);
}

std::vector<std::u16string>& PeopleOf(Credits& credits, Role role) {
  switch (role) {
    case Role::kActor:
      return credits.actors;
    case Role::kPresenter:
      return credits.presenters;
    case Role::kCommentator:
      return credits.commentators;
    case Role::kGuest:
      break;
  }
  return credits.guests;
}

}  // namespace

TitleMarks ReadTitleMarks(std::u16string_view title) {
  TitleMarks marks;
  std::vector<Mark> leading;
  size_t lead_end = SkipBlanks(title, 0);
  while (const std::optional<Mark> m = MarkAt(title, lead_end)) {
    leading.push_back(*m);
    lead_end = SkipBlanks(title, m->end);
  }
  std::vector<Mark> trailing;
  size_t trail_begin = std::max(lead_end, SkipBlanksBack(title, title.size()));
  while (trail_begin > lead_end) {
    const std::optional<Mark> m = MarkBefore(title, trail_begin);
    if (!m || m->begin < lead_end) break;
    trailing.insert(trailing.begin(), *m);
    trail_begin = std::max(lead_end, SkipBlanksBack(title, m->begin));
  }

  bool taken = false;
  std::u16string rest;
  for (size_t i = 0; i < leading.size(); ++i) {
    // A mark that stays keeps the blanks after it.
    const size_t next = i + 1 < leading.size() ? leading[i + 1].begin : lead_end;
    if (Take(leading[i].meaning, marks)) {
      taken = true;
    } else {
      rest += title.substr(leading[i].begin, next - leading[i].begin);
    }
  }
  std::u16string_view middle = title.substr(lead_end, trail_begin - lead_end);
  if (const size_t episode = EpisodeAtEnd(middle); episode != kNone) {
    const std::u16string_view before = middle.substr(0, SkipBlanksBack(middle, episode));
    if (!before.empty()) {
      marks.episode = middle.substr(episode);
      middle = before;
      taken = true;
    }
  }
  rest += middle;
  for (size_t i = 0; i < trailing.size(); ++i) {
    const size_t previous = i == 0 ? trail_begin : trailing[i - 1].end;
    if (Take(trailing[i].meaning, marks)) {
      taken = true;
    } else {
      rest += title.substr(previous, trailing[i].end - previous);
    }
  }
  marks.title = Trimmed(rest);
  if (!taken || IsBlankXmlText(marks.title)) {
    TitleMarks whole;
    whole.title = title;
    return whole;
  }
  return marks;
}

std::u16string SummaryEpisode(std::u16string_view summary) {
  size_t at = SkipBlanks(summary, 0);
  const bool waved = at < summary.size() && IsWaveDash(summary[at]);
  if (waved) ++at;
  const size_t end = EpisodeFrom(summary, at);
  if (end == kNone) return {};
  size_t after = end;
  if (waved) {
    if (after >= summary.size() || !IsWaveDash(summary[after])) return {};
    ++after;
  }
  if (after < summary.size() && IsWordCharacter(summary[after])) return {};
  return std::u16string(summary.substr(at, end - at));
}

Credits CastOf(std::u16string_view summary) {
  Credits credits;
  for (size_t at = 0; at < summary.size();) {
    const std::optional<CastLabel> label = LabelAt(summary, at);
    if (!label) {
      ++at;
      continue;
    }
    // The line ends at a line break or a wide blank, or where another label follows a blank.
    size_t end = label->names;
    while (end < summary.size() && !EndsLine(summary[end]) &&
           !(summary[end] == u' ' && LabelAt(summary, end + 1))) {
      ++end;
    }
    if (const auto names = NamesOf(summary.substr(label->names, end - label->names))) {
      for (std::u16string_view name : *names) AddOnce(PeopleOf(credits, label->role), name);
    }
    at = end;
  }
  return credits;
}

}  // namespace norvex
