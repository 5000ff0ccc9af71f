#include "parse/page_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "platform/common/headless/headless_window.h"
#include "tests/parse/page_fixture.h"
#include "tests/support/platform_charset.h"

namespace norvex {
namespace {

class PageSearchTest : public PageFixture {
 protected:
};

TEST_F(PageSearchTest, BoundedSearchTable) {
  SetPage("abcXYZabcXY");  // 11 bytes
  struct Case {
    int32_t start, end;
    const char* needle;
    int32_t want;
  };
  const Case cases[] = {
      {0, 10, "a", 1},     // one character at position 0 gives 1
      {0, 10, "XYZ", 6},   //
      {1, 10, "abc", 9},   // the second occurrence
      {4, 6, "abc", 9},    // a match beginning exactly at the end bound is found
      {4, 5, "abc", 0},    //
      {0, 10, "XYZa", 7},  //
      {7, 10, "XYZ", 0},   // cut off by the end of the page
      {0, 500, "bcX", 4},  // an end beyond the page still finds what lies inside it
      {5, 500, "XYQ", 0},  //
      {8, 2, "a", 0},      // start above the end bound
      {-1, 10, "a", 0},    // start below 0 fails at its first read
      {11, 20, "a", 0},    // start at the page's length
      {0, 10, "", 0},      //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindBytes(Ctx(), c.start, c.end, c.needle), c.want)
        << c.start << " " << c.end << " " << c.needle;
  }
  EXPECT_EQ(FindBytesToEnd(Ctx(), 0, "XY"), 5);
  EXPECT_EQ(FindBytesToEnd(Ctx(), 6, "XYZ"), 0);
  EXPECT_EQ(FindBytesToEnd(Ctx(), 9, "XY"), 11);
}

TEST_F(PageSearchTest, AbsentLinesOnlyAboveDebugLevelZero) {
  SetPage(std::string(15000, 'x'));
  EXPECT_EQ(FindBytes(Ctx(), 17000, 20000, "strong"), 0);
  EXPECT_EQ(FindBytesToEnd(Ctx(), 3, "strong"), 0);
  EXPECT_TRUE(Log().empty());
  settings_.debug_level = 1;
  EXPECT_EQ(FindBytes(Ctx(), 17000, 20000, "strong"), 0);
  EXPECT_EQ(FindBytesToEnd(Ctx(), 3, "strong"), 0);
  EXPECT_EQ(Log(),
            (std::vector<std::u16string>{u"bsrclmt[17000[20000[strong", u"bsearch[3[strong"}));
  settings_.debug_level = -1;  // a negative level is not above 0
  EXPECT_EQ(FindBytes(Ctx(), 0, 10, "q"), 0);
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(PageSearchTest, YieldsAtEveryThousandThatBeginsNoMatch) {
  std::string bytes(5000, '.');
  bytes.replace(3000, 3, "hit");
  SetPage(bytes);
  // Positions 0, 1000 and 2000 yield; 3000 begins the match.
  EXPECT_EQ(FindBytes(Ctx(), 0, 4999, "hit"), 3003);
  EXPECT_EQ(screen_.yields, 3);
  // An absent needle over the whole page: 0, 1000, ..., 4000.
  EXPECT_EQ(FindBytesToEnd(Ctx(), 0, "miss"), 0);
  EXPECT_EQ(screen_.yields, 3 + 5);
  EXPECT_EQ(screen_.page_value, 4999);
}

TEST_F(PageSearchTest, ProgressFollowsTheScanAtEachYield) {
  SetPage(std::string(3500, '.') + "end");
  std::vector<int> seen;
  screen_.SetYieldHook([&] { seen.push_back(screen_.page_value); });
  EXPECT_EQ(FindBytesToEnd(Ctx(), 500, "end"), 3503);
  EXPECT_EQ(seen, (std::vector<int>{1000, 2000, 3000}));
  EXPECT_EQ(screen_.page_value, 3500);
  // A match cut off by the page's end stops the scan where it begins.
  EXPECT_EQ(FindBytesToEnd(Ctx(), 0, "end!"), 0);
  EXPECT_EQ(screen_.page_value, 3500);
  EXPECT_EQ(FindBytesToEnd(Ctx(), 0, "nd!"), 0);
  EXPECT_EQ(screen_.page_value, 3501);
  EXPECT_EQ(FindBytesToEnd(Ctx(), 0, "zz"), 0);
  EXPECT_EQ(screen_.page_value, 3502);
}

TEST_F(PageSearchTest, BytesAsTextReadsOneCharacterPerByteInsideThePage) {
  SetPage("id=\"cell-2024050105\xB1");
  EXPECT_EQ(BytesAsText(Ctx(), 9, 10), u"2024050105");
  EXPECT_EQ(BytesAsText(Ctx(), 15, 16), u"0105\uFF71");  // clipped; 0xB1 is half-width katakana
  EXPECT_EQ(BytesAsText(Ctx(), -3, 5), u"id");
  EXPECT_EQ(BytesAsText(Ctx(), 3, 0), u"");
  EXPECT_EQ(BytesAsText(Ctx(), 400, 5), u"");
}

TEST_F(PageSearchTest, DecodeTextNarrowsAndConverts) {
  // "It's 〜①€" then a cut-off character.
  SetPage("It's \xE3\x80\x9C\xE2\x91\xA0\xE2\x82\xAC\xE7\x95");
  EXPECT_EQ(DecodeText(Ctx(), 0, 0, 1), u"");
  EXPECT_EQ(DecodeText(Ctx(), 0, 4, 0), u"It\u2019s");
  EXPECT_EQ(DecodeText(Ctx(), 0, 16, 0), u"It\u2019s \uFF5E\u2460??");
  EXPECT_EQ(DecodeText(Ctx(), 14, 100, 0), u"?");  // clipped to the page, still defined
  EXPECT_EQ(counter_, 0);

  // The table: first occurrence wins; a position beyond numt removes; apostrophes are turned
  // before the table is consulted, so "'" in numf never matches but "’" does.
  settings_.numf = u"①t'\u2019①s";
  settings_.numt = u"1T";
  EXPECT_EQ(DecodeText(Ctx(), 0, 16, 1), u"IT \uFF5E1??");
  EXPECT_EQ(counter_, 4);  // t, ’, s, ①
  EXPECT_EQ(DecodeText(Ctx(), 0, 16, 0), u"It\u2019s \uFF5E\u2460??");
  EXPECT_EQ(counter_, 4);
}

// Text without an apostrophe is passed over eight characters at a time: one must be turned
// wherever it stands against those blocks, the first and last character included.
TEST_F(PageSearchTest, DecodeTextTurnsEveryApostropheWhereverItStands) {
  for (size_t size = 1; size <= 20; ++size) {
    for (size_t at = 0; at < size; ++at) {
      std::string bytes(size, 'a');
      std::u16string want(size, u'a');
      bytes[at] = '\'';
      want[at] = u'\u2019';
      if (at + 9 < size) {
        bytes[at + 9] = '\'';
        want[at + 9] = u'\u2019';
      }
      SetPage(bytes);
      EXPECT_EQ(DecodeText(Ctx(), 0, static_cast<int32_t>(size), 0), want) << bytes;
    }
  }
}

TEST_F(PageSearchTest, MarkupTextReadsItsReferencesBeforeTheNarrowingAndTheTable) {
  SetPage("Q&amp;A &#x2605; &quot;x&quot; &#39;s Caf&eacute; &#x1F373;\xF0\x9F\x8D\xB3 &#x2605");
  EXPECT_EQ(DecodeText(Ctx(), 0, 30, 0), u"Q&amp;A &#x2605; &quot;x&quot;");
  // A character outside code page 932 becomes "?" whether the page spells it or refers to it; a
  // reference that the stretch cuts stays as far as it goes.
  EXPECT_EQ(DecodeMarkupText(Ctx(), 0, 100, 0), u"Q&A ★ \"x\" \u2019s Caf? ?? &#x2605");
  EXPECT_EQ(DecodeMarkupText(Ctx(), 0, 5, 0), u"Q&amp");
  EXPECT_EQ(counter_, 0);

  // The table sees the characters: "&" and "★" are converted, the reference's letters are not.
  settings_.numf = u"&★a";
  settings_.numt = u"+*@";
  EXPECT_EQ(DecodeMarkupText(Ctx(), 0, 16, 1), u"Q+A *");
  EXPECT_EQ(counter_, 2);
  EXPECT_EQ(DecodeMarkupText(Ctx(), 0, 0, 1), u"");
}

// The search over plain bytes answers as string_view's find: a match at every place against the
// sixteen-byte blocks, one that only the needle's first and last byte agree with, one cut by the
// end, a start past the match, past the end, and the empty needle.
TEST(PageSearch, FindInBytesAnswersAsStringFind) {
  constexpr std::string_view kNeedle = "id=\"cell-";
  for (size_t at = 0; at <= 40; ++at) {
    std::string filler(at, '<');
    for (size_t k = 0; k < at; ++k) filler[k] = "<i\"-a"[k % 5];
    const std::string kHays[] = {
        filler + std::string(kNeedle) + "x",
        filler + "id=\"celx-" + "id=\"cell",
        filler + std::string(kNeedle),
        filler + "id=\"ce",
        filler + std::string(kNeedle) + filler + std::string(kNeedle),
    };
    for (const std::string& hay : kHays) {
      for (const size_t from : {size_t{0}, at, at + 1, hay.size(), hay.size() + 1}) {
        for (const std::string_view needle : {kNeedle, std::string_view("<"), std::string_view()}) {
          SCOPED_TRACE(::testing::Message() << hay << " from " << from << " for " << needle);
          EXPECT_EQ(FindInBytes(hay, needle, from), std::string_view(hay).find(needle, from));
        }
      }
    }
  }
}

}  // namespace
}  // namespace norvex
