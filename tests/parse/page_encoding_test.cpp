#include "parse/page_encoding.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "base/text.h"

namespace norvex {
namespace {

Utf8Census Count(const std::string& bytes) {
  return CountUtf8({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PageEncodingTest, CountsBrokenCharactersAndRefusesAboveOneInAHundred) {
  const std::string kana = "\xE3\x81\x82";  // あ
  // ASCII bytes count as nothing, and neither does a character cut off by the page's end. In the
  // Shift_JIS row D4 91 happens to form a valid pair and 67 and 5C are ASCII, which leaves 7
  // sequences with 6 broken.
  const struct {
    const char* name;
    std::string bytes;
    int64_t sequences;
    int64_t broken;
    bool refused;
  } kCases[] = {
      {"ascii only", "<html>abc</html>", 0, 0, false},
      {"well-formed japanese and a 4-byte character", Repeat(kana, 10) + "\xF0\x9F\x93\xBA", 11, 0,
       false},
      {"one broken in 100", Repeat(kana, 99) + "\xFF", 100, 1, false},
      {"two broken in 150",
       Repeat(kana, 148) + "\x80" +
           "a\xFE"
           "b",
       150, 2, true},
      {"shift_jis text", "\x82\xA0\x82\xA2\x94\xD4\x91\x67\x95\x5C", 7, 6, true},
      {"overlong and surrogate forms", "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80", 8, 8, true},
      {"a page cut inside its last character", Repeat(kana, 5) + "\xE3\x81", 5, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Utf8Census census = Count(c.bytes);
    EXPECT_EQ(census.sequences, c.sequences);
    EXPECT_EQ(census.broken, c.broken);
    EXPECT_EQ(MostlyNotUtf8(census), c.refused);
  }
}

// The ASCII of the markup is passed over a word at a time: a character beyond ASCII counts
// wherever it falls against those words, and so does the last one before the end.
TEST(PageEncodingTest, CountsEveryCharacterWhereverItFallsAmongTheAscii) {
  const std::string kana = "\xE3\x81\x82";
  for (size_t ascii = 0; ascii <= 17; ++ascii) {
    const std::string run(ascii, 'a');
    const struct {
      const char* name;
      std::string bytes;
      int64_t sequences;
      int64_t broken;
    } kCases[] = {
        {"a character after the run", run + kana + "b", 1, 0},
        {"a broken byte after the run", run + "\xFF" + run, 1, 1},
        {"a character at the end", run + kana, 1, 0},
        {"a character cut by the end", run + "\xE3\x81", 0, 0},
        {"a run between two characters", kana + run + kana, 2, 0},
        {"ascii only", run, 0, 0},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.name << " after " << ascii << " ASCII bytes");
      const Utf8Census census = Count(c.bytes);
      EXPECT_EQ(census.sequences, c.sequences);
      EXPECT_EQ(census.broken, c.broken);
    }
  }
}

// Byte by byte, as the count is defined: what the block skip and the runs must agree with.
Utf8Census PlainCount(const std::string& bytes) {
  Utf8Census census;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = DecodeUtf8(bytes, i, Utf8Replacement::kEachByte);
    if (step.cut_short) break;
    i += step.length;
    ++census.sequences;
    if (!step.well_formed) ++census.broken;
  }
  return census;
}

// Every string of four pieces: characters beyond ASCII in runs, broken between and after them,
// ASCII runs that end inside and across the blocks of the skip.
TEST(PageEncodingTest, CountsAsTheByteByByteReadingForEveryMixOfPieces) {
  const std::string kPieces[] = {
      "a",
      std::string(7, 'b'),
      std::string(16, 'c'),
      "\xE3\x81\x82",
      "\xF0\x9F\x93\xBA",
      "\xC3\xA9",
      "\xFF",
      "\x80",
      "\xE3\x81",
  };
  constexpr size_t kCount = std::size(kPieces);
  for (size_t a = 0; a < kCount; ++a) {
    for (size_t b = 0; b < kCount; ++b) {
      for (size_t c = 0; c < kCount; ++c) {
        for (size_t d = 0; d < kCount; ++d) {
          const std::string bytes = kPieces[a] + kPieces[b] + kPieces[c] + kPieces[d];
          const Utf8Census want = PlainCount(bytes);
          const Utf8Census got = Count(bytes);
          ASSERT_EQ(got.sequences, want.sequences) << a << b << c << d;
          ASSERT_EQ(got.broken, want.broken) << a << b << c << d;
        }
      }
    }
  }
}

}  // namespace
}  // namespace norvex
