// The failure messages of every test program show text as UTF-8 (tests/support/text_printer.h).

#include "tests/support/text_printer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {
namespace {

TEST(TextPrinter, ShowsTextAsUtf8WithTheInvisibleEscaped) {
  struct Case {
    std::u16string text;
    std::string printed;
  };
  const Case cases[] = {
      {u"", "u\"\""},
      {u"番組表 NHK", "u\"番組表 NHK\""},
      {u"\U0001F4FA テレビ", "u\"📺 テレビ\""},
      {u"say \"hi\" C:\\tv", "u\"say \\\"hi\\\" C:\\\\tv\""},
      {u"a\r\nb\tc", "u\"a\\r\\nb\\tc\""},
      {std::u16string(u"x\0y\x7F", 4), "u\"x\\x00y\\x7F\""},
      // A lone surrogate is shown as the code unit it is, not replaced.
      {u"前\xD83D後", "u\"前\\xD83D後\""},
      {u"\xDC00", "u\"\\xDC00\""},
      // A hex digit after an escape would join it; the literal is split there.
      {std::u16string{u'\x1F', u'A'}, "u\"\\x1F\"u\"A\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(::testing::PrintToString(c.text), c.printed);
    EXPECT_EQ(::testing::PrintToString(std::u16string_view(c.text)), c.printed);
  }
}

TEST(TextPrinter, ReachesTextInsideContainersAndOptionals) {
  EXPECT_EQ(::testing::PrintToString(std::vector<std::u16string>{u"朝", u"夜"}),
            "{ u\"朝\", u\"夜\" }");
  EXPECT_EQ(::testing::PrintToString(std::optional<std::u16string>(u"番組")), "(u\"番組\")");
}

TEST(TextPrinter, AFailedComparisonShowsBothTextsReadably) {
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(std::u16string(u"番組"), std::u16string(u"番組表")),
                          "u\"番組表\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(std::u16string(u"番組"), u"番組表"), "u\"番組表\"");
}

}  // namespace
}  // namespace norvex
