/*
 * Pins how date and time values are shifted, written as text and read back. Arithmetic is checked
 * through the formatted result, so a wrong carry and a wrong format both show. The parsers are
 * also fed near misses, which must give an empty result. The last tests cover zone offsets, from
 * their accepted spelling to the shift of a UTC moment.
 */
#include "base/datetime.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace norvex {
namespace {

TEST(DateTime, ArithmeticAndForms) {
  // Half an hour before 29 February of a leap year: 3600 seconds carry into the 29th at 00:30, and
  // two days pass over the 29th to 1 March.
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

TEST(DateTime, DatabaseTextBothWays) {
  EXPECT_EQ(FormatDatabaseDateTime({2026, 12, 22, 5, 7, 9}), "2026-12-22 05:07:09");
  // A three-digit year is padded to four, which keeps the text at its fixed width.
  EXPECT_EQ(FormatDatabaseDateTime({987, 1, 2, 23, 59, 59}), "0987-01-02 23:59:59");
  for (const DateTime& t : {DateTime{2024, 2, 29, 23, 59, 59}, DateTime{2027, 1, 1, 0, 0, 0}}) {
    EXPECT_EQ(ParseDatabaseDateTime(AsciiToText(FormatDatabaseDateTime(t))), t);
  }
  // Near misses: days the month lacks, fields out of range, wrong separators, parts missing or
  // added, a fullwidth digit, and a sign where the first digit belongs.
  for (const char16_t* bad :
       {u"2023-02-29 00:00:00", u"2026-04-31 00:00:00", u"2026-13-01 00:00:00",
        u"2026-00-01 00:00:00", u"2026-12-00 00:00:00", u"2026-12-22 24:00:00",
        u"2026-12-22 05:60:00", u"2026-12-22 05:00:60", u"2026-12-22T05:00:00",
        u"2026/12/22 05:00:00", u"2026-12-22 05:00", u"2026-12-22 05:00:00.000",
        u"２026-12-22 05:00:00", u"+026-12-22 05:00:00", u""}) {
    EXPECT_FALSE(ParseDatabaseDateTime(bad)) << TextToUtf8(bad);
  }
}

TEST(TimeZoneOffset, SignFourDigitsAtMostFourteenHours) {
  // -1459 passes although it is beyond fourteen hours, while +1500 and +0960 fail on their hours
  // and their minutes.
  for (std::u16string_view good : {u"+0900", u"-0530", u"+0000", u"+1400", u"-1459"}) {
    EXPECT_TRUE(IsTimeZoneOffset(good)) << TextToUtf8(good);
  }
  for (std::u16string_view bad :
       {u"0900", u"+900", u"+09:00", u"+09000", u"+1500", u"+0960", u"JST", u"", u"+0９00"}) {
    EXPECT_FALSE(IsTimeZoneOffset(bad)) << TextToUtf8(bad);
  }
}

// 2027-01-04 20:30:00 UTC, when it is already the 5th in Japan.
constexpr int64_t kEveningInLondon = 1'799'094'600;

TEST(GuideTime, TheGuidesZoneNotTheMachines) {
  ASSERT_EQ(FromSerialSeconds(kEveningInLondon), (DateTime{2027, 1, 4, 20, 30, 0}));
  const struct {
    const char* zone;
    DateTime expected;
  } kCases[] = {
      {"+0900", {2027, 1, 5, 5, 30, 0}},
      {"-0330", {2027, 1, 4, 17, 0, 0}},
      {"+0000", {2027, 1, 4, 20, 30, 0}},
      // A text that is no offset falls back to Japan's.
      {"JST", {2027, 1, 5, 5, 30, 0}},
      {"", {2027, 1, 5, 5, 30, 0}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(GuideTime(kEveningInLondon, c.zone), c.expected) << c.zone;
  }
  // The sign covers the minutes too: -12600 seconds, not three hours back and thirty minutes
  // forward.
  EXPECT_EQ(TimeZoneOffsetSeconds("-0330"), -(3 * 3600 + 30 * 60));
  EXPECT_EQ(TimeZoneOffsetSeconds("+09:00"), std::nullopt);
}

}  // namespace
}  // namespace norvex
