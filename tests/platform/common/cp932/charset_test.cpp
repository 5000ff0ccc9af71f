// The build's code page 932 converter (iconv, or Win32 on Windows) over the core's narrowing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "tests/support/platform_charset.h"

namespace norvex {
namespace {

TEST(PlatformCharset, NarrowsToCodePage932) {
  PlatformCharset cs;
  // Look-alikes are taken; characters the code page lacks, and broken UTF-8, become "?".
  EXPECT_EQ(cs.Utf8ToSJis("\xE3\x80\x9C"), "\x81\x60");  // U+301C WAVE DASH
  EXPECT_EQ(cs.Utf8ToSJis("A\xE2\x82\xAC"
                          "B"),
            "A?B");                                           // euro sign
  EXPECT_EQ(cs.Utf8ToSJis("\xF0\xA0\xAE\xB7"), "?");          // beyond the BMP
  EXPECT_EQ(cs.Utf8ToSJis("\xE7\x95\xAA\xE7"), "\x94\xD4?");  // cut off: 番 then a stub
  EXPECT_EQ(cs.Utf8ToSJis("\xFF\xFE"), "??");
  EXPECT_EQ(cs.SJisToText("\x94\xD4\x91\x67"), u"番組");
  EXPECT_EQ(cs.SJisToText("\x94"), u"?");  // a lone lead byte
  EXPECT_EQ(cs.TextToSJis(u"番組\u20AC"), "\x94\xD4\x91\x67?");
  EXPECT_EQ(cs.SJisToText(cs.Utf8ToSJis("\xE3\x80\x9C")), u"\uFF5E");
}

TEST(PlatformCharset, OnePassNarrowingEqualsTheTwoSteps) {
  PlatformCharset cs;
  // Every BMP character, and byte soups with cut and bad sequences.
  std::u16string all;
  for (uint32_t c = 1; c < 0x10000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<char16_t>(c));
  }
  std::vector<std::string> inputs = {TextToUtf8(all), "\xE3\x81", "\xC0\xAF\xED\xA0\x80x",
                                     "\xF0\x9F\x8D\xB3\xF0\x9F"};
  // Every lead byte of a three-byte form with every two continuation bytes, one after another:
  // the overlong forms of E0 and the surrogates of ED among runs of well-formed characters.
  std::string three;
  for (int lead = 0xE0; lead <= 0xEF; ++lead) {
    for (int second = 0x80; second <= 0xBF; ++second) {
      for (int third = 0x80; third <= 0xBF; ++third) {
        three += {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)};
      }
    }
  }
  inputs.push_back(three);
  uint32_t seed = 1;
  for (int k = 0; k < 200; ++k) {
    std::string soup;
    for (int b = 0; b < 64; ++b) {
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
