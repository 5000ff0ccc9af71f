/*
 * Checks how a station column is recognised as belonging to another broadcast day than the one
 * asked for, by adding up how long its programmes run inside and outside that day. A cell's length
 * is the time from its stamp to the next one, so columns of stamps are all the tests need.
 * CountColumnDays measures one stretch of the page, OfAnotherDay judges the sums, and
 * CountPageDays gives the result for the columns of a whole page and the day they seem to be for.
 */
#include "parse/page_dates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace norvex {
namespace {

// One station column of cells with these stamps (after the station id "ST0001").
std::string ColumnOf(const std::vector<std::string>& stamps, const std::string& id = "ST0001") {
  std::string column = "<div class=\"cell-station-top-" + id + "\" title=\"局\"></div>\n";
  for (const std::string& stamp : stamps) {
    // The stamp follows the id directly, so a case can bring its own prefix and suffix, as in
    // s202602260500-3.
    column += "<div class=\"cell-schedule genre-105\"><div id=\"cell-" + id + stamp +
              "\"><span class=\"schedule-title\">番組</span></div></div>\n";
  }
  return column + "<div class=\"cell-station-bottom-" + id + "\"></div>\n";
}

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

ColumnDays Census(const std::vector<std::string>& stamps) {
  const std::vector<unsigned char> page = Bytes(ColumnOf(stamps));
  // The whole buffer is one column, and the day asked for runs from 05:00 on the 27th to 05:00 on
  // the 28th.
  return CountColumnDays(page, 0, page.size(), u"2026/02/27");
}

// The columns a right page has must pass, whatever their shape; those of another day must not.
TEST(ColumnDaysTest, AColumnOfTheDayPassesAndOneOfAnotherDayDoesNot) {
  struct Case {
    const char* what;
    std::vector<std::string> stamps;
    bool another_day;
    // Empty when no length could be measured, as with a single cell, which has no next stamp.
    const char16_t* seems_for;
  };
  // In the long night case, 22:00 to 06:00 puts 7 hours outside and 1 inside, but the next cell
  // adds 23 inside, so the column passes. On the next day's page that begins at 04:50, only 10
  // minutes fall inside against 24 and a half hours outside. Without a limit, the stretch from
  // 10:00 to the damaged 2030 stamp would put almost four years outside.
  const std::vector<Case> cases = {
      {"a programme on air at 05:00, the day, three cells of the next morning",
       {"202602270430", "202602270600", "202602272300", "202602280500", "202602280530",
        "202602280600"},
       false,
       u"2026/02/27"},
      {"a column that starts at exactly 05:00",
       {"202602270500", "202602271200", "202602280500"},
       false,
       u"2026/02/27"},
      {"a station that closes early",
       {"202602270500", "202602270600", "202602270700", "202602280500", "202602280600"},
       false,
       u"2026/02/27"},
      {"one long programme from before 05:00 to the next morning",
       {"202602270300", "202602280700"},
       false,
       u"2026/02/27"},
      {"a long night programme on air at 05:00, then the day",
       {"202602262200", "202602270600", "202602280500"},
       false,
       u"2026/02/27"},
      {"the next day's page: only the programme on air at 05:00 starts in the day",
       {"202602280450", "202602280600", "202602281200", "202603010500", "202603010530"},
       true,
       u"2026/02/28"},
      {"the next day's page starting at 05:00: nothing of the day",
       {"202602280500", "202602281200", "202603010500"},
       true,
       u"2026/02/28"},
      {"the day before's page, served again",
       {"202602260500", "202602261200", "202602262300", "202602270200", "202602270500",
        "202602270600"},
       true,
       u"2026/02/26"},
      {"long cell ids, and a stamp that is no number",
       {"s202602260500-3", "s202602261200-0", "s20260226x200-0", "s202602270500-0"},
       true,
       u"2026/02/26"},
      {"a damaged stamp far ahead weighs no more than a day",
       {"202602270500", "202602271000", "203001010000", "202602271100", "202602280500"},
       false,
       u"2026/02/27"},
      // Nothing measured: nothing tells that it is another day's.
      {"a single cell", {"202602280500"}, false, u""},
      {"no cells", {}, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ColumnDays got = Census(c.stamps);
    EXPECT_EQ(OfAnotherDay(got), c.another_day)
        << got.minutes_in_day << " in the day, " << got.minutes_outside << " outside";
    EXPECT_EQ(got.seems_for, c.seems_for) << TextToUtf8(got.seems_for);
  }
}

TEST(ColumnDaysTest, MeasuresEachCellToTheNextAndOnlyInsideTheStretchGiven) {
  // 04:30 to 06:00 is half an hour before the day and an hour in it; 06:00 to the next
  // morning's 05:00 is the day; 05:00 to 05:30 the next day.
  const ColumnDays got = Census({"202602270430", "202602270600", "202602280500", "202602280530"});
  // The last cell counts here although it has no length: four cells make three measured stretches.
  EXPECT_EQ(got.cells, 4);
  EXPECT_EQ(got.minutes_in_day, 60 + 23 * 60);
  EXPECT_EQ(got.minutes_outside, 30 + 30);

  const std::string first = ColumnOf({"202602270500", "202602280500"});
  // Both columns share one buffer, so the two answers below differ only through the bounds passed
  // in; first.size() ends one stretch and begins the other.
  const std::vector<unsigned char> page =
      Bytes(first + ColumnOf({"202602260500", "202602270500"}, "ST0002"));
  EXPECT_FALSE(OfAnotherDay(CountColumnDays(page, 0, first.size(), u"2026/02/27")));
  EXPECT_TRUE(OfAnotherDay(CountColumnDays(page, first.size(), page.size(), u"2026/02/27")));
  // A target that is not a date counts nothing.
  EXPECT_EQ(CountColumnDays(page, 0, page.size(), u"2026-02-27").cells, 0);
}

TEST(PageDaysTest, CountsTheColumnsOfAnotherDayAndTheDayTheySeemToBeFor) {
  // Each of these columns measures 24 hours: the first lies wholly inside the day asked for, the
  // others wholly outside it, one day after and one day before.
  const std::string today = ColumnOf({"202602270500", "202602280500"}, "ST0001");
  const std::string next = ColumnOf({"202602280500", "202602281200", "202603010500"}, "ST0002");
  const std::string before = ColumnOf({"202602260500", "202602270500"}, "ST0003");
  struct Case {
    const char* what;
    std::string page;
    int columns;
    int another;
    // Needs at least one column: a page with none gives false, although nothing there speaks for
    // the right day either.
    bool all;
  };
  // Columns are counted by their markers and not by distinct ids, so the same text joined twice
  // gives 2.
  const std::vector<Case> cases = {
      {"the day's page", today + today, 2, 0, false},
      {"one column of the next day among the day's", today + next + today, 3, 1, false},
      {"every column of the next day", next + next, 2, 2, true},
      {"a column without its bottom marker is not counted",
       next + "<div class=\"cell-station-top-ST0009\">", 1, 1, true},
      {"no columns", "<html></html>", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PageDays got = CountPageDays(Bytes(c.page), u"2026/02/27");
    EXPECT_EQ(got.columns, c.columns);
    EXPECT_EQ(got.of_another_day, c.another);
    EXPECT_EQ(got.AllOfAnotherDay(), c.all);
  }
  // Two columns point to the 28th and one to the 26th, and the day with more columns is the one
  // expected.
  EXPECT_EQ(CountPageDays(Bytes(next + before + next), u"2026/02/27").seems_for, u"2026/02/28");
}

}  // namespace
}  // namespace norvex
