/*
 * Tests the pass over a list of entry rows that replaces text, merges neighbouring rows and logs a
 * closing count line, and the separate step that wraps the long title of one row. PostProcessTest
 * sets rules in a Settings member, feeds rows through Run and compares the rows and the log kept
 * by a recording screen. WrapTitleTest does the same for a single row and adds a charset, because
 * its limit is counted in bytes. Expected rows mostly come from the same helper as the inputs, so
 * both share one column layout.
 */
#include "entries/post_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "entries/entry_row.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"

namespace norvex {
namespace {

using Rows = std::vector<std::u16string>;

// A row of the target date 2026/12/22 from hh:mm to hh:mm.
std::u16string Row(std::u16string_view from, std::u16string_view to, std::u16string_view title,
                   std::u16string_view summary, std::u16string_view genre = u"J*") {
  // The fixed columns take 48 characters: the date 10, two times of 16 each, a genre of two and
  // four blanks between them. The title therefore starts at column 49, and a TAB parts it from the
  // summary. The column numbers in the cases below rely on this, so a genre of another length
  // would shift them.
  return MakeEntryRow(u"2026/12/22", u"2026/12/22 " + std::u16string(from),
                      u"2026/12/22 " + std::u16string(to), genre, title, summary);
}

std::u16string Repeat(std::u16string_view unit, int times) {
  std::u16string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// gtest builds a new fixture for each TEST_F, so rules set in one test do not reach another.
// Within a test they stay in force until they are assigned again.
class PostProcessTest : public ::testing::Test {
 protected:
  // Runs PostProcessEntries over rows and returns the rows afterwards.
  Rows Run(const Rows& rows, int16_t counter = 0) {
    // Rows and log start empty, so a test can call Run several times. settings_ is left as the
    // test set it.
    entries_.Clear();
    screen_.log.clear();
    for (const auto& r : rows) entries_.Append(r);
    PostProcessEntries(screen_, entries_, settings_, counter);
    return entries_.rows();
  }
  Rows Log() const { return screen_.log; }
  // The count line is logged last, after notices of stopped rules and debug lines. With an empty
  // log the result is empty text, so a comparison fails instead of reading the back of an empty
  // vector.
  std::u16string SummaryLine() const { return Log().empty() ? u"" : Log().back(); }

  testing::RecordingScreen screen_;
  EntryList entries_;
  Settings settings_;
};

TEST_F(PostProcessTest, ReplacementRules) {
  struct Case {
    const char* name;
    std::vector<ReplaceRule> chg, top;
    std::u16string in, out;
    int replacements;
  };
  // Three asterisks, one each in genre, title and summary, and six slashes, all in the dates. The
  // counts 3 and 6 below thus show that chg rules also reach the fixed columns.
  const std::u16string base = Row(u"06:00", u"07:00", u"映画*大作", u"*注意");
  // A chg rule works on the whole row, and the search sees text that a replacement has just
  // formed: ababcc becomes abcc, then cc. A top rule applies only while the first occurrence in
  // the row lies in columns 49 to 58. With the doubled ＃, two are removed at column 49 and the
  // third, now first at column 59, stays. A 2 is found first in the date, so nothing happens.
  const Case cases[] = {
      {"empty replacement removes everywhere, fixed columns too",
       {{u"*", u""}},
       {},
       base,
       u"2026/12/22 2026/12/22 06:00 2026/12/22 07:00 J 映画大作\t注意",
       3},
      {"a slash rule rewrites the dates",
       {{u"/", u"-"}},
       {},
       base,
       u"2026-12-22 2026-12-22 06:00 2026-12-22 07:00 J* 映画*大作\t*注意",
       6},
      {"replacements forming new occurrences with their left neighbours",
       {{u"abc", u"c"}},
       {},
       Row(u"06:00", u"07:00", u"ababcc", u""),
       Row(u"06:00", u"07:00", u"cc", u""),
       2},
      // The summary's ＃ reaches column 52 once the title has shrunk, so top takes it too.
      {"rules chain in list order, chg before top",
       {{u"A", u"B"}, {u"B", u"＃"}},
       {{u"＃", u""}},
       Row(u"06:00", u"07:00", u"AB番組", u"A"),
       Row(u"06:00", u"07:00", u"番組", u""),
       8},
      {"top at column 58 applies",
       {},
       {{u"【", u"["}},
       Row(u"06:00", u"07:00", u"123456789【字", u""),
       Row(u"06:00", u"07:00", u"123456789[字", u""),
       1},
      {"top first occurring at column 59 changes nothing",
       {},
       {{u"【字】", u""}},
       Row(u"06:00", u"07:00", u"0123456789【字】", u"【字】"),
       Row(u"06:00", u"07:00", u"0123456789【字】", u"【字】"),
       0},
      {"top whose text also occurs before column 49 changes nothing",
       {},
       {{u"2", u""}},
       Row(u"06:00", u"07:00", u"2時間", u""),
       Row(u"06:00", u"07:00", u"2時間", u""),
       0},
      {"top removes a doubled head character twice",
       {},
       {{u"＃", u""}},
       Row(u"06:00", u"07:00", u"＃＃0123456789＃", u"＃"),
       Row(u"06:00", u"07:00", u"0123456789＃", u"＃"),
       2},
      {"an empty search text is skipped", {{u"", u"x"}}, {{u"", u"y"}}, base, base, 0},
  };
  for (const Case& c : cases) {
    settings_.chg_rules = c.chg;
    settings_.top_rules = c.top;
    EXPECT_EQ(Run({c.in}), Rows{c.out}) << c.name;
    EXPECT_EQ(SummaryLine(),
              u"1 件 漢字変換 0文字 文字列変換 " + Decimal(c.replacements) + u"件 結合 0件")
        << c.name;
  }
}

TEST_F(PostProcessTest, SelfFeedingRuleStopsAfterAThousandAndSaysWhich) {
  settings_.chg_rules = {{u"x", u"xx"}, {u"番組", u"ばんぐみ"}};
  const Rows out =
      Run({Row(u"06:00", u"07:00", u"x番組", u""), Row(u"07:00", u"08:00", u"番組", u"")});
  // 1000 replacements of x by xx turn one x into 1001. The stop ends only that rule for that row:
  // the second rule still changes both rows, which gives 1002 in the count line.
  EXPECT_EQ(out[0], Row(u"06:00", u"07:00", std::u16string(1001, u'x') + u"ばんぐみ", u""));
  EXPECT_EQ(out[1], Row(u"07:00", u"08:00", u"ばんぐみ", u""));  // the other rows go on
  const Rows log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(u"1000"), std::u16string::npos);
  EXPECT_NE(log[0].find(u"chg x,xx"), std::u16string::npos);
  EXPECT_EQ(log[1], u"2 件 漢字変換 0文字 文字列変換 1002件 結合 0件");
  // The screen gets to yield at least as often as a replacement is made, even while a rule feeds
  // itself.
  EXPECT_GE(screen_.yields, 1002);
}

// The row a chg rule makes when the row is searched again from column 1 after every
// replacement, at most 1000 times.
std::u16string ReplacedFromColumnOne(std::u16string row, const ReplaceRule& rule, int& count) {
  // count is both loop counter and result: a break leaves the number of replacements made, and the
  // limit leaves 1000. The search text must not be empty, since find would then match at the start
  // every time.
  for (count = 0; count < 1000; ++count) {
    const size_t at = row.find(rule.search);
    if (at == std::u16string::npos) break;
    row.replace(at, rule.search.size(), rule.replacement);
  }
  return row;
}

TEST_F(PostProcessTest, ChgRuleEqualsTheSearchFromColumnOneOverEveryShortCase) {
  // Two letters make every overlap, self-feeding and left-neighbour case there is.
  uint32_t seed = 12345;
  // The fixed seed makes every run of the same build repeat the same trials. Bit 16 is used
  // because the lowest bit of such a generator merely alternates.
  auto letters = [&seed](size_t length) {
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      text.push_back((seed >> 16) % 2 == 0 ? u'a' : u'b');
    }
    return text;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    // The lengths pair every search of 1 to 3 letters with every replacement of 0 to 3. A row has
    // at most 65 characters and grows by at most 2 per replacement, so it stays within 2065. Only
    // the limit of 1000 can stop a rule here, never the bound on the row's length.
    const ReplaceRule rule{letters(1 + trial % 3), letters(trial % 4)};
    const std::u16string row = Row(u"06:00", u"07:00", letters(trial % 13), letters(trial % 5));
    int expected_count = 0;
    const std::u16string expected = ReplacedFromColumnOne(row, rule, expected_count);
    settings_.chg_rules = {rule};
    const Rows out = Run({row});
    // ASSERT ends the test at the first mismatch, so one fault does not print thousands of rows.
    ASSERT_EQ(out, Rows{expected}) << "chg " << TextToUtf8(rule.search) << ","
                                   << TextToUtf8(rule.replacement) << " on " << TextToUtf8(row);
    ASSERT_EQ(SummaryLine(),
              u"1 件 漢字変換 0文字 文字列変換 " + Decimal(expected_count) + u"件 結合 0件")
        << trial;
  }
}

TEST_F(PostProcessTest, SelfFeedingRuleStopsWhereTheRowWouldPassItsBound) {
  const ReplaceRule rule{u"a", Repeat(u"a", 1500)};
  settings_.chg_rules = {rule};
  // The r stands at column 49, where a top rule applies, so only the length bound can hold this
  // rule back.
  settings_.top_rules = {{u"r", u"r" + Repeat(u"r", 30000)}};
  const std::u16string row = Row(u"06:00", u"07:00", u"ra", u"");
  // Each replacement adds 1499 characters; the last one that keeps the row within 65536 is made.
  const size_t done = (65536 - row.size()) / 1499;
  const Rows out = Run({row});
  const std::u16string chg_done =
      Row(u"06:00", u"07:00", u"r" + Repeat(u"a", 1 + 1499 * done), u"");
  ASSERT_LE(chg_done.size(), 65536u);
  // The top rule finds the row at its bound already and leaves it.
  EXPECT_EQ(out, Rows{chg_done});
  const Rows log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], u"置換で行が65536文字を超えるので打ち切り chg a," + rule.replacement);
  EXPECT_EQ(log[1],
            u"置換で行が65536文字を超えるので打ち切り top r," + settings_.top_rules[0].replacement);
  EXPECT_EQ(log[2], u"1 件 漢字変換 0文字 文字列変換 " + Decimal(static_cast<int64_t>(done)) +
                        u"件 結合 0件");
}

TEST_F(PostProcessTest, ARowLongerThanTheBoundFromThePageKeepsItsLengthAsItsBound) {
  // The row has 70051 characters, already over 65536. Replacing い by う keeps the length, so that
  // rule runs on to its 1000 replacements. 映画 to えいが would add one character and is refused at
  // once.
  const std::u16string row = Row(u"06:00", u"07:00", u"映画", Repeat(u"い", 70000));
  settings_.chg_rules = {{u"い", u"う"}, {u"映画", u"えいが"}};
  const Rows out = Run({row});
  EXPECT_EQ(out,
            Rows{Row(u"06:00", u"07:00", u"映画", Repeat(u"う", 1000) + Repeat(u"い", 69000))});
  const Rows log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], u"置換が1000回に達したので打ち切り chg い,う");
  EXPECT_EQ(log[1], u"置換で行が" + Decimal(static_cast<int64_t>(row.size())) +
                        u"文字を超えるので打ち切り chg 映画,えいが");
  EXPECT_EQ(log[2], u"1 件 漢字変換 0文字 文字列変換 1000件 結合 0件");
}

TEST_F(PostProcessTest, KeyMergeBuildsTitleAndSummaryByType) {
  struct Case {
    char16_t type;
    std::u16string delimiters;
    std::u16string second_title, second_summary;
    std::u16string title, summary;
  };
  // The types differ in the summary: 1 keeps the first row's, 2 joins both, and 3 joins them
  // unless the second is already there. The title gets the second row's part from opening to
  // closing delimiter, or its whole title when no such part is found.
  const Case cases[] = {
      {u'2', u"（）", u"映画X（後編）", u"S2", u"映画X（前編）（後編）", u"S1S2"},
      {u'3', u"（）", u"映画X（後編）", u"S1", u"映画X（前編）（後編）", u"S1"},
      {u'3', u"（）", u"映画X（後編）", u"S2", u"映画X（前編）（後編）", u"S1S2"},
      {u'3', u"（）", u"映画X（後編）", u"", u"映画X（前編）（後編）", u"S1"},
      {u'1', u"（）", u"映画X（後編）", u"S2", u"映画X（前編）（後編）", u"S1"},
      // No delimiter in the second row: its whole title.
      {u'2', u"（）", u"映画X 後編", u"S2", u"映画X（前編）映画X 後編", u"S1S2"},
      // Delimiters only in the summary: the part comes from the summary.
      {u'2', u"（）", u"映画X 後編", u"前回（再放送）続き", u"映画X（前編）（再放送）",
       u"S1前回（再放送）続き"},
      // One delimiter only, closing before opening, an empty pair: the whole title.
      {u'2', u"（）", u"映画X（後編", u"", u"映画X（前編）映画X（後編", u"S1"},
      {u'2', u"（）", u"映画X）後編（", u"", u"映画X（前編）映画X）後編（", u"S1"},
      {u'2', u"（）", u"映画X）（", u"", u"映画X（前編）映画X）（", u"S1"},
      {u'2', u"", u"映画X（後編）", u"", u"映画X（前編）映画X（後編）", u"S1"},
      // A one-character pair takes that character.
      {u'2', u"後", u"映画X（後編）", u"", u"映画X（前編）後", u"S1"},
  };
  for (const Case& c : cases) {
    // The first rule's key is in neither title, so the merge must go on to the second rule.
    settings_.CMB_rules = {{u'2', u"無関係", u"（）"}, {c.type, u"映画X", c.delimiters}};
    const Rows out = Run({Row(u"06:00", u"07:00", u"映画X（前編）", u"S1", u"D*"),
                          Row(u"07:00", u"08:30", c.second_title, c.second_summary, u"G*")});
    // The merged row keeps the first row's start and genre and takes the second row's end.
    EXPECT_EQ(out, Rows{Row(u"06:00", u"08:30", c.title, c.summary, u"D*")})
        << TextToUtf8(c.second_title) << " " << TextToUtf8(c.delimiters) << " "
        << static_cast<char>(c.type);
    EXPECT_EQ(SummaryLine(), u"1 件 漢字変換 0文字 文字列変換 0件 結合 1件");
  }
}

TEST_F(PostProcessTest, KeyMergeFoldsARunAndLogsWithDebug) {
  settings_.CMB_rules = {{u'2', u"ニュース", u"（）"}};
  settings_.debug_level = 1;
  const Rows out = Run(
      {Row(u"05:00", u"06:00", u"朝", u"a"), Row(u"06:00", u"06:30", u"ニュース（1）", u"b"),
       Row(u"06:30", u"07:00", u"ニュース（2）", u"c"),
       Row(u"07:00", u"07:15", u"ニュース（3）", u"d"), Row(u"07:15", u"08:00", u"天気", u"e")});
  // The merged row is compared with its next neighbour again, so parts 1 and 2 join first and part
  // 3 follows. Debug logs the row after each merge, hence one line ending at 07:00 and one at
  // 07:15.
  const std::u16string folded = Row(u"06:00", u"07:15", u"ニュース（1）（2）（3）", u"bcd");
  EXPECT_EQ(out, (Rows{Row(u"05:00", u"06:00", u"朝", u"a"), folded,
                       Row(u"07:15", u"08:00", u"天気", u"e")}));
  const Rows log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], u"--[" + Row(u"06:00", u"07:00", u"ニュース（1）（2）", u"bc"));
  EXPECT_EQ(log[1], u"--[" + folded);
  EXPECT_EQ(log[2], u"3 件 漢字変換 0文字 文字列変換 0件 結合 2件");
}

TEST_F(PostProcessTest, PairMergeTakesEachPairOnce) {
  const Rows three = {Row(u"06:00", u"07:00", u"第1部", u"s0"),
                      Row(u"07:00", u"08:00", u"続き", u"s1"),
                      Row(u"08:00", u"09:00", u"続き", u"s2")};
  settings_.cmb_rules = {{u"第1部", u"続き"}};
  // The merged title still holds 第1部 and another 続き follows, yet the rule is not tried again on
  // that row.
  EXPECT_EQ(Run(three), (Rows{Row(u"06:00", u"08:00", u"第1部続き", u"s0s1"), three[2]}));
  EXPECT_EQ(SummaryLine(), u"2 件 漢字変換 0文字 文字列変換 0件 結合 1件");

  // The merged row meets the following rules, not the earlier ones.
  const Rows abc = {Row(u"06:00", u"07:00", u"A", u""), Row(u"07:00", u"08:00", u"B", u""),
                    Row(u"08:00", u"09:00", u"C", u"")};
  settings_.cmb_rules = {{u"A", u"B"}, {u"B", u"C"}};
  EXPECT_EQ(Run(abc), Rows{Row(u"06:00", u"09:00", u"ABC", u"")});
  settings_.cmb_rules = {{u"B", u"C"}, {u"A", u"B"}};
  // The rules are tried in turn at each row, not each rule over all rows. At A the rule B,C does
  // not fit, then A,B makes AB, and B,C has already had its turn. Going rule by rule would have
  // joined B and C first.
  EXPECT_EQ(Run(abc), (Rows{Row(u"06:00", u"08:00", u"AB", u""), abc[2]}));
}

TEST_F(PostProcessTest, TwoRowsMergeByKeyButNotByPair) {
  const Rows two = {Row(u"06:00", u"07:00", u"前編", u"x"), Row(u"07:00", u"08:00", u"後編", u"y")};
  settings_.cmb_rules = {{u"前編", u"後編"}};
  // A list of just two rows is left alone by the pair rules, while the key rule below merges the
  // same two.
  EXPECT_EQ(Run(two), two);
  settings_.CMB_rules = {{u'2', u"編", u"（）"}};
  EXPECT_EQ(Run(two), Rows{Row(u"06:00", u"08:00", u"前編後編", u"xy")});
}

TEST_F(PostProcessTest, RowsShiftedByRulesStillMerge) {
  // Removing digits, slashes, colons and blanks leaves rows shorter than the fixed columns.
  settings_.chg_rules = {{u"2", u""}, {u"0", u""}, {u"/", u""}, {u"1", u""}, {u":", u""},
                         {u"6", u""}, {u"7", u""}, {u"8", u""}, {u" ", u""}};
  // The first two rows shrink to J*, title and summary, and the last two keep a leading 9 from
  // 09:00. The key rule joins the first two, the pair rule adds the x row, and the y row remains.
  settings_.CMB_rules = {{u'3', u"番組", u"（）"}};
  settings_.cmb_rules = {{u"J*", u"J*"}};
  const Rows out = Run({Row(u"06:00", u"07:00", u"番組（一）", u"概要"),
                        Row(u"07:00", u"08:00", u"番組（二）", u"概要"),
                        Row(u"08:00", u"09:00", u"x", u""), Row(u"09:00", u"10:00", u"y", u"")},
                       7);
  ASSERT_EQ(out.size(), 2u);
  for (const auto& row : out) EXPECT_NE(row.find(u'\t'), std::u16string::npos);
  EXPECT_EQ(out[1], u"9J*y\t");
  // The counter handed to Run appears unchanged as the number of converted characters.
  EXPECT_EQ(SummaryLine().substr(0, 12), u"2 件 漢字変換 7文字");
  EXPECT_EQ(SummaryLine().substr(SummaryLine().size() - 5), u"結合 2件");
}

TEST_F(PostProcessTest, SummaryLineIsLoggedAndSelected) {
  settings_.chg_rules = {{u"／", u"/"}};
  Rows rows(25, Row(u"06:00", u"07:00", u"番組", u""));
  rows[3] = Row(u"06:00", u"07:00", u"A／B／C", u"D／E");
  // These lines take indexes 0 and 1, so the count line must be selected at index 2. The pass is
  // called directly because Run would clear them.
  screen_.Log(u"earlier line");
  screen_.Log(u"earlier line");
  for (const auto& r : rows) entries_.Append(r);
  PostProcessEntries(screen_, entries_, settings_, 3);
  EXPECT_EQ(screen_.log.back(), u"25 件 漢字変換 3文字 文字列変換 3件 結合 0件");
  EXPECT_EQ(screen_.selected, 2);
}

TEST_F(PostProcessTest, LongTextsAndManyRules) {
  // Type-3 search of a long summary inside a long built row, and many rules that never match.
  const std::u16string summary = Repeat(u"あ", 20000) + u"い";
  // This summary lacks the final い, so a plain search compares about 20000 characters at each of
  // some 20000 starts before it fails.
  const std::u16string first_summary = Repeat(u"あ", 40000);
  for (int i = 0; i < 1000; ++i) settings_.chg_rules.push_back({u"未使用" + Decimal(i), u""});
  settings_.CMB_rules = {{u'3', u"長編", u"（）"}};
  const Rows out = Run({Row(u"06:00", u"07:00", u"長編（1）", first_summary),
                        Row(u"07:00", u"08:00", u"長編（2）", summary)});
  EXPECT_EQ(out, Rows{Row(u"06:00", u"08:00", u"長編（1）（2）", first_summary + summary)});
  // A long summary that the first row already holds is not repeated.
  const Rows again = Run({Row(u"06:00", u"07:00", u"長編（1）", first_summary + summary + u"う"),
                          Row(u"07:00", u"08:00", u"長編（2）", summary)});
  EXPECT_EQ(again,
            Rows{Row(u"06:00", u"08:00", u"長編（1）（2）", first_summary + summary + u"う")});
}

class WrapTitleTest : public ::testing::Test {
 protected:
  std::u16string Wrap(const std::u16string& row) {
    entries_.Clear();
    entries_.Append(u"other row");
    entries_.Append(row);
    WrapTitle(screen_, entries_, charset_, settings_, 1);
    // The wrapped row sits at index 1, so a change to its neighbour would show here.
    EXPECT_EQ(entries_[0], u"other row");
    return entries_[1];
  }

  testing::RecordingScreen screen_;
  EntryList entries_;
  PlatformCharset charset_;
  Settings settings_;
};

TEST_F(WrapTitleTest, CutsAt126BytesOfTheCodePage) {
  struct Case {
    const char* name;
    std::u16string title, wrapped;
  };
  const std::u16string a = u"あ";
  // A title is cut only when its TAB lies beyond column 116. 67 double-byte characters put it at
  // 116 and stay whole despite 134 bytes; 68 put it at 117 and are cut after 63, which is 126
  // bytes. The TAB moves rather than being added, so the rest of the title leads the summary. A
  // double-byte character after 125 bytes would end at 127 and goes behind the TAB.
  const Case cases[] = {
      {"70 single-byte characters fit", std::u16string(70, u'a'), std::u16string(70, u'a') + u'\t'},
      {"70 double-byte characters", Repeat(a, 70), Repeat(a, 63) + u'\t' + Repeat(a, 7)},
      {"68 double-byte characters", Repeat(a, 68), Repeat(a, 63) + u'\t' + Repeat(a, 5)},
      {"67 double-byte characters, TAB at 116", Repeat(a, 67), Repeat(a, 67) + u'\t'},
      {"64 double-byte characters", Repeat(a, 64), Repeat(a, 64) + u'\t'},
      {"125 bytes then a double-byte character", std::u16string(125, u'a') + u"あb",
       std::u16string(125, u'a') + u"\tあb"},
      {"126 bytes exactly", std::u16string(124, u'a') + u"あ", std::u16string(124, u'a') + u"あ\t"},
      {"half-width katakana take one byte", Repeat(u"ｱ", 130),
       Repeat(u"ｱ", 126) + u'\t' + Repeat(u"ｱ", 4)},
      // The grabber keeps characters beyond the BMP: the cut never parts their two halves.
      {"a character beyond the BMP across the cut", std::u16string(125, u'a') + u"\U0001F600b",
       std::u16string(125, u'a') + u"\U0001F600\tb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wrap(Row(u"06:00", u"07:00", c.title, u"概要")),
              Row(u"06:00", u"07:00", u"", u"").substr(0, 48) + c.wrapped + u"概要")
        << c.name;
  }
  // With the debug level at its default, wrapping logs nothing.
  EXPECT_TRUE(screen_.log.empty());
}

TEST_F(WrapTitleTest, DebugLogsTheNewRowAndBadIndexesAreIgnored) {
  settings_.debug_level = 1;
  const std::u16string wrapped = Wrap(Row(u"06:00", u"07:00", Repeat(u"あ", 70), u""));
  EXPECT_EQ(screen_.log, Rows{wrapped});
  // The list holds two rows, so 2 is the first index past its end. Neither call may add a log
  // line.
  WrapTitle(screen_, entries_, charset_, settings_, 2);
  WrapTitle(screen_, entries_, charset_, settings_, -1);
  EXPECT_EQ(screen_.log.size(), 1u);
}

}  // namespace
}  // namespace norvex
