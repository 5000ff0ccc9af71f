/*
 * Checks the census that tells whether a downloaded page belongs to the wanted broadcast day.
 * CountCellDates reads the stamps in the cell ids and reports how many cells the day takes, how
 * many of those lie before it and the earliest stamp; MostlyOfAnotherDay then refuses the page
 * from these counts alone.
 */
#include "parse/page_dates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvex {
namespace {

// A page of cells with these ids after "cell-" (station id and stamp).
std::vector<unsigned char> PageOf(const std::vector<std::string>& ids) {
  // The station heading and the cell-schedule class also contain "cell-" but are no cell ids, so a
  // page without ids must still count 0.
  std::string page = "<html><div class=\"cell-station-top-ST0001\" title=\"局\"></div>";
  for (const std::string& id : ids) {
    page += "<div class=\"cell-schedule genre-105\"><div id=\"cell-" + id +
            "\"><span class=\"schedule-title\">番組</span></div></div>\n";
  }
  return {page.begin(), page.end()};
}

TEST(CellDatesTest, CountsTheCellsTheDayTakesAndThoseBeforeIt) {
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    int64_t cells;
    int64_t before;
    const char* earliest;
    bool refused;
  };
  // The day runs from 05:00 on the 27th to 05:00 on the 28th. A stamp at or after its end is not
  // counted; one before its start raises both cells and before. Refusal needs more than half: 4 of
  // 6 and 2 of 3 are refused, 1 of 2 is not.
  const std::vector<Case> cases = {
      {"the day's own page, a programme running at 05:00 in each column",
       {"ST0001202602270430", "ST0001202602270600", "ST0001202602272300", "ST0001202602280500",
        "ST0002202602270455", "ST0002202602271200", "ST0002202602280600"},
       5,
       2,
       "202602270430",
       false},
      {"the page of the day before, served again",
       {"ST0001202602260500", "ST0001202602261200", "ST0001202602262300", "ST0001202602270200",
        "ST0001202602270500", "ST0001202602270600"},
       6,
       4,
       "202602260500",
       true},
      {"a later day's page: the parser takes none of its cells",
       {"ST0001202602280500", "ST0001202602281200", "ST0001202603010500"},
       0,
       0,
       "",
       false},
      {"long cell ids, and one whose stamp is no number",
       {"ST0001s202602260500-3", "ST0001s202602261200-0", "ST0001s20260226x200-0",
        "ST0001202602270500"},
       3,
       2,
       "202602260500",
       true},
      {"half the cells before the day is not yet another day",
       {"ST0001202602270400", "ST0001202602270500"},
       2,
       1,
       "202602270400",
       false},
      {"a page with no cells", {}, 0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CellDateCensus got = CountCellDates(PageOf(c.ids), u"2026/02/27");
    EXPECT_EQ(got.cells, c.cells);
    EXPECT_EQ(got.before, c.before);
    EXPECT_EQ(got.earliest, c.earliest);
    EXPECT_EQ(MostlyOfAnotherDay(got), c.refused);
  }
}

// The first page ends seven digits into a stamp. The second holds an id that counts under
// 2026/02/27, so its 0 comes from the dashes in the target date.
TEST(CellDatesTest, APageCutInsideACellIdAndAnUnreadableTargetCountNothing) {
  const std::string cut = "<div id=\"cell-ST00012026022";
  EXPECT_EQ(CountCellDates(std::vector<unsigned char>(cut.begin(), cut.end()), u"2026/02/27").cells,
            0);
  EXPECT_EQ(CountCellDates(PageOf({"ST0001202602260500"}), u"2026-02-27").cells, 0);
}

}  // namespace
}  // namespace norvex
