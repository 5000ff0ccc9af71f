// The grabber's days: broadcast days of the site, which meet without a gap or an overlap, and
// the days that the site does not have.

#include "grabber/day_split.h"

#include <gtest/gtest.h>

namespace norvex::grabber {
namespace {

TEST(DaySplit, AskedDaysAreCutToTheSitesEightDays) {
  struct Case {
    int offset;
    std::optional<int> days;
    int first;
    int last;
    int left_out;
  };
  const Case cases[] = {
      {0, std::nullopt, 0, 7, 0},
      {0, 1, 0, 0, 0},
      {1, 2, 1, 2, 0},
      {7, 1, 7, 7, 0},
      {6, 4, 6, 7, 2},
      {0, 14, 0, 7, 6},
      {8, 1, 8, 7, 1},
      {10, 3, 10, 7, 3},
      {3, std::nullopt, 3, 7, 0},
      {9, std::nullopt, 9, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "offset " << c.offset << " days " << (c.days ? *c.days : -1));
    const DayPick pick = PickDays(c.offset, c.days);
    EXPECT_EQ(pick.first, c.first);
    EXPECT_EQ(pick.last, c.last);
    EXPECT_EQ(pick.left_out, c.left_out);
    EXPECT_EQ(pick.empty(), c.last < c.first);
  }
}

TEST(DaySplit, ADayRunsFromFiveToFiveAndTheNextBeginsWhereItEnds) {
  // Late in the evening and just after midnight of the same date give the same days: the date
  // counts, not the hour.
  for (const DateTime now : {DateTime{2026, 12, 31, 23, 59, 0}, DateTime{2026, 12, 31, 0, 1, 0},
                             DateTime{2024, 2, 28, 4, 59, 0}}) {
    for (int day = 0; day < kLastSiteDay; ++day) {
      const XmltvStartSpan span = BroadcastDay(now, day);
      const XmltvStartSpan next = BroadcastDay(now, day + 1);
      EXPECT_EQ(span.to, next.from);
      EXPECT_EQ(span.to - span.from, 24 * 3600);
      const DateTime from = FromSerialSeconds(span.from);
      EXPECT_EQ(from, (DateTime{from.year, from.month, from.day, 5, 0, 0}));
    }
  }
  EXPECT_EQ(FromSerialSeconds(BroadcastDay(DateTime{2026, 12, 31, 23, 59, 0}, 1).from),
            (DateTime{2027, 1, 1, 5, 0, 0}));
  EXPECT_EQ(FromSerialSeconds(BroadcastDay(DateTime{2024, 2, 28, 4, 59, 0}, 1).from),
            (DateTime{2024, 2, 29, 5, 0, 0}));
  EXPECT_EQ(FromSerialSeconds(BroadcastDay(DateTime{2024, 2, 28, 4, 59, 0}, 0).from),
            (DateTime{2024, 2, 28, 5, 0, 0}));
}

// The days an output file holds, whichever grabber wrote it: the day of a programme is the
// broadcast day its start falls in, in the guide's zone.
TEST(DaySplit, TheDaysADocumentHoldsAreThoseItsProgrammesStartIn) {
  const DateTime now{2026, 12, 22, 10, 15, 0};
  const std::vector<XmltvStartSpan> days = {BroadcastDay(now, 0), BroadcastDay(now, 1),
                                            BroadcastDay(now, 2)};
  struct Case {
    const char* what;
    const char* document;
    std::vector<bool> held;
  };
  const Case cases[] = {
      {"this grabber's",
       "<tv><programme start=\"20261222050000 +0900\" stop=\"20261222060000 +0900\" "
       "channel=\"1.norvex4\"><title>a</title></programme>\n"
       "<programme start=\"20261224045900 +0900\" channel=\"1.norvex4\"></programme></tv>",
       {true, true, false}},
      {"before 05:00 is the day before's",
       "<programme start=\"20261222045900 +0900\"></programme>",
       {false, false, false}},
      {"another zone, single quotes, the start not first",
       "<programme\n  channel='x' start='20261223200000 +0000'></programme>",
       {false, false, true}},
      {"no zone is UTC, no seconds",
       "<programme start=\"202612222000\"></programme>",
       {false, true, false}},
      {"starts that do not read, other elements",
       "<programme start=\"2026122\"/><programme stop=\"20261222060000 +0900\"/>"
       "<programmes start=\"20261222060000 +0900\"/><!-- start=\"20261222060000 +0900\" -->",
       {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DaysWithProgrammes(c.document, days, "+0900"), c.held);
  }
  // 03:30 UTC is 12:30 in Japan, but 04:30 in a guide zone of +0100: the day before's.
  const char* early = "<programme start=\"20261222033000 +0000\">";
  EXPECT_EQ(DaysWithProgrammes(early, days, "+0900"), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(DaysWithProgrammes(early, days, "+0100"), (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace norvex::grabber
