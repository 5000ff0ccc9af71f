#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
  // The 32 bits are printed as unsigned upper-case hex without leading zeros: -1 gives eight F,
  // and 404 is 1*256 + 9*16 + 4, so 194.
  EXPECT_EQ(Hex32(-1), u"FFFFFFFF");
  EXPECT_EQ(Hex32(404), u"194");
  EXPECT_EQ(Hex32(0), u"0");
}

TEST(Text, Utf8RoundTripAndBadBytes) {
  const std::u16string t = u"番組表 'A'\U0001F600";
  EXPECT_EQ(Utf8ToText(TextToUtf8(t)), t);
  EXPECT_EQ(Utf8ToText("\xE3\x81"), u"\uFFFD\uFFFD");
}

TEST(Text, Utf8StepsUnderBothReplacementRules) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;  // 0 for an ill-formed start
    size_t each_byte;     // the length under each rule
    size_t each_sequence;
    bool cut_short;
  };
  // For E3 81 41 one rule steps over E3 alone and the other over E3 81; neither swallows the A.
  // cut_short is true only where more bytes could still complete the character: E0 80 is overlong
  // whatever follows, so it stays false.
  const Case cases[] = {
      {"A", U'A', 1, 1, false},
      {"\xE7\x95\xAA", U'番', 3, 3, false},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, 4, false},
      {"\xE3\x81"
       "A",
       0, 1, 2, false},             // a continuation byte missing
      {"\xE3\x81", 0, 1, 2, true},  // the bytes end inside the character
      {"\xF0\x9F\x98", 0, 1, 3, true},
      {"\xE0\x80\x80", 0, 1, 3, false},  // overlong
      {"\xE0\x80", 0, 1, 2, false},      // cut off, but overlong already
      {"\xC0\x80", 0, 1, 2, false},
      {"\xC1", 0, 1, 1, false},
      {"\xED\xA0\x80", 0, 1, 3, false},  // a surrogate
      {"\xED\xA0", 0, 1, 2, false},
      {"\xF4\x90\x80\x80", 0, 1, 4, false},  // past U+10FFFF
      {"\xF5\x80", 0, 1, 2, false},
      {"\x80\x80", 0, 1, 1, false},  // no lead byte
      {"\xFF", 0, 1, 1, false},
  };
  for (const Case& c : cases) {
    for (const Utf8Replacement rule :
         {Utf8Replacement::kEachByte, Utf8Replacement::kEachSequence}) {
      const Utf8Step step = DecodeUtf8(c.bytes, 0, rule);
      const bool each_byte = rule == Utf8Replacement::kEachByte;
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::string(c.bytes))
                                        << (each_byte ? " each byte" : " each sequence"));
      // Code point 0 marks a bad start in the table, so a case for U+0000 itself would need
      // another marker.
      EXPECT_EQ(step.well_formed, c.code_point != 0);
      if (step.well_formed) {
        EXPECT_EQ(step.code_point, c.code_point);
      }
      EXPECT_EQ(step.length, each_byte ? c.each_byte : c.each_sequence);
      EXPECT_EQ(step.cut_short, c.cut_short);
    }
  }
  // A step starts where it is asked to.
  EXPECT_EQ(DecodeUtf8("A\xE7\x95\xAA", 1, Utf8Replacement::kEachByte).code_point, U'番');
  // Three bad bytes give three marks. The literal is split because A is a hex digit and would join
  // the escape before it.
  EXPECT_EQ(Utf8ToText("\xE0\x80\x80"
                       "A"),
            u"\uFFFD\uFFFD\uFFFDA");
}

// The inline steps of ASCII and of the common two- and three-byte characters give what the full
// decoding gives, for every lead byte and every pair of bytes after it, at every length the
// bytes can end at.
TEST(Text, Utf8StepsAgreeWithTheFullDecodingForEveryThreeBytes) {
  auto same = [](const Utf8Step& a, const Utf8Step& b) {
    return a.well_formed == b.well_formed && a.length == b.length && a.cut_short == b.cut_short &&
           (!a.well_formed || a.code_point == b.code_point);
  };
  int differing = 0;
  std::string bytes(3, '\0');
  for (int b0 = 0x80; b0 <= 0xFF; ++b0) {
    for (int b1 = 0; b1 <= 0xFF; ++b1) {
      for (int b2 = 0; b2 <= 0xFF; ++b2) {
        bytes[0] = static_cast<char>(b0);
        bytes[1] = static_cast<char>(b1);
        bytes[2] = static_cast<char>(b2);
        for (size_t size = b2 == 0 ? 1 : 3; size <= 3; ++size) {
          const std::string_view s(bytes.data(), size);
          for (const Utf8Replacement rule :
               {Utf8Replacement::kEachByte, Utf8Replacement::kEachSequence}) {
            if (!same(DecodeUtf8(s, 0, rule), DecodeUtf8Beyond(s, 0, rule)) && ++differing < 5) {
              ADD_FAILURE() << ::testing::PrintToString(std::string(s));
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

// The run is measured a block at a time: the first byte beyond ASCII must be found wherever it
// stands against the blocks, whatever byte it is, and a run up to the end counts whole.
TEST(Text, AsciiPrefixStopsAtTheFirstByteBeyondAscii) {
  for (size_t size = 0; size <= 40; ++size) {
    for (size_t high = 0; high <= size; ++high) {
      for (const char beyond : {'\x80', '\xE3', '\xFF'}) {
        std::string bytes(size, 'a');
        if (high < size) bytes[high] = beyond;
        // Bytes beyond ASCII after the first one change nothing.
        if (high + 1 < size) bytes[size - 1] = '\x80';
        SCOPED_TRACE(::testing::Message() << size << " bytes, the first beyond ASCII at " << high);
        EXPECT_EQ(AsciiPrefix(bytes), high);
      }
    }
  }
}

TEST(Text, ReadDecimal) {
  struct Case {
    std::u16string_view digits;
    int64_t limit;
    std::optional<int64_t> value;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {u"0", kMax, 0},
      {u"007", kMax, 7},
      {u"32767", 32767, 32767},
      {u"32768", 32767, std::nullopt},
      {u"5", 0, std::nullopt},
      {u"0", 0, 0},
      {u"9223372036854775807", kMax, kMax},
      {u"9223372036854775808", kMax, std::nullopt},
      {u"99999999999999999999", kMax, std::nullopt},
      {u"", kMax, std::nullopt},
      {u"+1", kMax, std::nullopt},
      {u"-1", kMax, std::nullopt},
      {u" 1", kMax, std::nullopt},
      {u"1 ", kMax, std::nullopt},
      {u"１", kMax, std::nullopt},
      {u"999999999999999999", kMax, 999999999999999999},
      {u"123456789012345678", 123456789012345677, std::nullopt},
      {u"123456789012345678", 123456789012345678, 123456789012345678},
      {u"1234567890123456789", 1234567890123456788, std::nullopt},
      {u"0", -1, std::nullopt},
      {u"12x", kMax, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDecimal(c.digits, c.limit), c.value) << TextToUtf8(c.digits) << " " << c.limit;
  }
}

TEST(Text, LineBreaksToBlanks) {
  // Each CR and each LF becomes one blank, so CR LF gives two and the length stays the same.
  EXPECT_EQ(LineBreaksToBlanks(u"a\r\nb\rc\nd"), u"a  b c d");
  EXPECT_EQ(LineBreaksToBlanks(u"番組\t表"), u"番組\t表");
}

}  // namespace
}  // namespace norvex
