#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/text_printer.h"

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
  EXPECT_EQ(Hex32(-1), u"FFFFFFFF");
  EXPECT_EQ(Hex32(404), u"194");
  EXPECT_EQ(Hex32(0), u"0");
}

TEST(Text, Utf8RoundTripAndBadBytes) {
  const std::u16string t = u"番組表 'A'\U0001F600";
  EXPECT_EQ(Utf8ToText(TextToUtf8(t)), t);
  EXPECT_EQ(Utf8ToText("\xE3\x81"), u"\uFFFD\uFFFD");
}

}  // namespace
}  // namespace norvex
