/*
 * Checks the text, date and charset helpers, mostly against fixed expected values: number forms,
 * UTF-8 conversion, calendar arithmetic, date parsing and narrowing to code page 932. The tests
 * share no state and can run in any order. The last one has no expected table and instead holds
 * the one-pass conversion to the result of the two separate steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "platform/iconv/iconv_charset.h"

namespace norvex {
namespace {

TEST(Text, NumberForms) {
  struct Case {
    int64_t value;
    std::u16string separated;
  };
  const Case cases[] = {{0, u"0"},          {999, u"999"},           {1000, u"1,000"},
                        {12345, u"12,345"}, {1234567, u"1,234,567"}, {-1234, u"-1,234"}};
  for (const Case& c : cases) EXPECT_EQ(DecimalWithSeparators(c.value), c.separated) << c.value;
  // A negative value is shown as its 32-bit two's complement, and leading zeros are dropped: 404
  // is 0x194.
  EXPECT_EQ(Hex32(-1), u"FFFFFFFF");
  EXPECT_EQ(Hex32(404), u"194");
  EXPECT_EQ(Hex32(0), u"0");
}

TEST(Text, Utf8RoundTripAndBadBytes) {
  const std::u16string t = u"番組表 'A'\U0001F600";
  EXPECT_EQ(Utf8ToText(TextToUtf8(t)), t);
  // Two bytes of a three-byte sequence give two replacement characters, one per byte rather than
  // one for the whole stub.
  EXPECT_EQ(Utf8ToText("\xE3\x81"), u"\uFFFD\uFFFD");
}

TEST(DateTime, ArithmeticAndForms) {
  // 2024 is a leap year, so one hour after 23:30 falls on 29 February and two days later is 1
  // March.
  const DateTime t{2024, 2, 28, 23, 30, 0};
  EXPECT_EQ(FormatDateMinute(AddSeconds(t, 3600)), u"2024/02/29 00:30");
  EXPECT_EQ(FormatDate(AddDays(t, 2)), u"2024/03/01");
  EXPECT_EQ(FormatDate(AddDays({2026, 12, 31}, 1)), u"2027/01/01");
  EXPECT_EQ(FormatDate(AddDays({2026, 1, 1}, -2)), u"2025/12/30");
  EXPECT_EQ(FormatGeneralDate({2026, 12, 22, 9, 5, 3}), u"2026/12/22 9:05:03");
  EXPECT_EQ(FormatCompactDate({2026, 3, 4}), "20260304");
  // An ASSERT, so that a failed parse stops the test before the next line dereferences the result.
  ASSERT_TRUE(ParseDateText(u"2026/12/22 05:00"));
  EXPECT_EQ(*ParseDateText(u"2026/12/22 05:00"), (DateTime{2026, 12, 22, 5, 0, 0}));
  EXPECT_EQ(*ParseDateText(u"2024/02/29"), (DateTime{2024, 2, 29}));
  for (const char16_t* bad : {u"2023/02/29", u"2026/13/01", u"2026/12/22 24:00", u"2026-12-22",
                              u"2026/12/22 5:00", u""}) {
    EXPECT_FALSE(ParseDateText(bad)) << TextToUtf8(bad);
  }
}

TEST(IconvCharset, NarrowsToCodePage932) {
  IconvCharset cs;
  // Look-alikes are taken; characters the code page lacks, and broken UTF-8, become "?".
  EXPECT_EQ(cs.Utf8ToSJis("\xE3\x80\x9C"), "\x81\x60");  // U+301C WAVE DASH
  // The literal is split because B is a hex digit and would otherwise be read as part of the \xAC
  // escape.
  EXPECT_EQ(cs.Utf8ToSJis("A\xE2\x82\xAC"
                          "B"),
            "A?B");                                           // euro sign
  EXPECT_EQ(cs.Utf8ToSJis("\xF0\xA0\xAE\xB7"), "?");          // beyond the BMP
  EXPECT_EQ(cs.Utf8ToSJis("\xE7\x95\xAA\xE7"), "\x94\xD4?");  // cut off: 番 then a stub
  EXPECT_EQ(cs.Utf8ToSJis("\xFF\xFE"), "??");
  EXPECT_EQ(cs.SJisToText("\x94\xD4\x91\x67"), u"番組");
  EXPECT_EQ(cs.SJisToText("\x94"), u"?");  // a lone lead byte
  EXPECT_EQ(cs.TextToSJis(u"番組\u20AC"), "\x94\xD4\x91\x67?");
  // The round trip is not exact: U+301C narrows to 81 60, and those bytes read back as U+FF5E.
  EXPECT_EQ(cs.SJisToText(cs.Utf8ToSJis("\xE3\x80\x9C")), u"\uFF5E");
}

TEST(IconvCharset, OnePassNarrowingEqualsTheTwoSteps) {
  IconvCharset cs;
  // Every BMP character, and byte soups with cut and bad sequences.
  std::u16string all;
  for (uint32_t c = 1; c < 0x10000; ++c) {
    // Surrogates are left out, as a lone one is not a character and has no valid UTF-8 form.
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<char16_t>(c));
  }
  std::vector<std::string> inputs = {TextToUtf8(all), "\xE3\x81", "\xC0\xAF\xED\xA0\x80x",
                                     "\xF0\x9F\x8D\xB3\xF0\x9F"};
  uint32_t seed = 1;
  for (int k = 0; k < 200; ++k) {
    std::string soup;
    for (int b = 0; b < 64; ++b) {
      // The fixed seed and the well-defined unsigned wrap-around produce the same bytes on each
      // run, so a failure can be repeated.
      seed = seed * 1103515245 + 12345;
      soup.push_back(static_cast<char>(seed >> 16));
    }
    inputs.push_back(soup);
  }
  for (const std::string& in : inputs) {
    EXPECT_EQ(cs.Utf8ToNarrowText(in), cs.SJisToText(cs.Utf8ToSJis(in)));
  }
}

}  // namespace
}  // namespace norvex
