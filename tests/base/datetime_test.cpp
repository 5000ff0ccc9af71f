#include "base/datetime.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "tests/support/text_printer.h"

namespace norvex {
namespace {

TEST(DateTime, ArithmeticAndForms) {
  const DateTime t{2024, 2, 28, 23, 30, 0};
  EXPECT_EQ(FormatDateMinute(AddSeconds(t, 3600)), u"2024/02/29 00:30");
  EXPECT_EQ(FormatDate(AddDays(t, 2)), u"2024/03/01");
  EXPECT_EQ(FormatDate(AddDays({2026, 12, 31}, 1)), u"2027/01/01");
  EXPECT_EQ(FormatDate(AddDays({2026, 1, 1}, -2)), u"2025/12/30");
  EXPECT_EQ(FormatGeneralDate({2026, 12, 22, 9, 5, 3}), u"2026/12/22 9:05:03");
  EXPECT_EQ(FormatCompactDate({2026, 3, 4}), "20260304");
  ASSERT_TRUE(ParseDateText(u"2026/12/22 05:00"));
  EXPECT_EQ(*ParseDateText(u"2026/12/22 05:00"), (DateTime{2026, 12, 22, 5, 0, 0}));
  EXPECT_EQ(*ParseDateText(u"2024/02/29"), (DateTime{2024, 2, 29}));
  for (const char16_t* bad : {u"2023/02/29", u"2026/13/01", u"2026/12/22 24:00", u"2026-12-22",
                              u"2026/12/22 5:00", u""}) {
    EXPECT_FALSE(ParseDateText(bad)) << TextToUtf8(bad);
  }
}

}  // namespace
}  // namespace norvex
