// The parser against whole chart pages of the sample guide site.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/datetime.h"
#include "base/text.h"
#include "entries/entry_row.h"
#include "parse/column_parser.h"
#include "parse/page_search.h"
#include "tests/parse/page_fixture.h"
#include "tests/support/platform_charset.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

using sample::ChartOptions;

// Each test puts one generated page into page_ and the batch's dates through Load, parses it, and
// compares the rows in entries_ with rows built from the generator's own programme list. Load has
// to run before any parse, since the parser works on the page and dates it leaves behind. entries_
// and the screen's log are shared by all parses of a test and grow until they are cleared.
class SamplePageTest : public PageFixture {
 protected:
  SamplePageTest() { screen_.running = true; }

  // The page is copied, so a view into a temporary string is fine. Only year, month and day of
  // date count: 2024-05-01 gives that day as target_date and 05:00 on it as the start of the
  // broadcast day.
  void Load(const DateTime& date, std::string_view page) {
    page_.assign(page.begin(), page.end());
    batch_.target_date = DateTime{date.year, date.month, date.day};
    batch_.broadcast_day_start = DateTime{date.year, date.month, date.day, 5, 0, 0};
  }

  // The station loop of a batch: each column from just after the previous one's end; the rows
  // of each station, List2 emptied between them.
  std::vector<std::vector<std::u16string>> ParseStations(size_t stations) {
    std::vector<std::vector<std::u16string>> rows;
    int32_t pos = 0;
    for (size_t s = 0; s < stations; ++s) {
      // A search that finds no column returns 0, so pos becomes 1 and the next call starts again
      // near the top of the page. Asking for more stations than the page holds can therefore parse
      // a column twice.
      pos = ParseStationColumn(Ctx(), batch_, pos, u"局", entries_) + 1;
      // push_back copies the rows, so they outlive the Clear that keeps them out of the next
      // station's list.
      rows.push_back(entries_.rows());
      entries_.Clear();
    }
    return rows;
  }

  // Rows go through the same MakeEntryRow and FormatDate as the core's, so a comparison checks
  // what was parsed, not the row format itself. Every row carries the page's date, whatever the
  // programme's start.
  std::vector<std::u16string> ExpectedRows(const DateTime& date, int station,
                                           const ChartOptions& options) {
    std::vector<std::u16string> rows;
    for (const sample::SampleProgramme& p : sample::ProgrammesOf(date, station, options)) {
      rows.push_back(MakeEntryRow(FormatDate(date), p.start, p.end, p.genre, p.title, p.summary));
    }
    return rows;
  }
};

TEST_F(SamplePageTest, EveryStationOfEveryDayGivesTheGeneratorsProgrammes) {
  const ChartOptions options;
  const auto stations = sample::StationsOf(options);
  ASSERT_GE(stations.size(), 4u);
  size_t total_rows = 0;
  for (int d = 0; d < 12; ++d) {
    const DateTime date = AddDays(DateTime{2024, 12, 26}, d);  // across a year's end
    SCOPED_TRACE(::testing::Message() << "day " << d);
    // The count of log lines below is per page, so lines of the day before must go.
    screen_.log.clear();
    Load(date, sample::MakeChartPage(date, options));
    const auto rows = ParseStations(stations.size());
    int unknown_genres = 0;
    for (size_t s = 0; s < stations.size(); ++s) {
      SCOPED_TRACE(::testing::Message() << "station " << s);
      const auto want = ExpectedRows(date, static_cast<int>(s), options);
      // Guards the comparison below: two empty lists would be equal too.
      EXPECT_GT(want.size(), 10u);
      EXPECT_EQ(rows[s], want);
      total_rows += rows[s].size();
      unknown_genres += sample::UnknownGenreCells(date, static_cast<int>(s), options);
    }
    // The log: per station "______" and its column line, plus one line per unknown genre.
    const auto log = screen_.log;
    // With 4 stations and 3 cells of unknown genre this is 2 * 4 + 3 = 11 lines. The exact count
    // also catches messages that none of the checks below look for.
    EXPECT_EQ(log.size(), 2 * stations.size() + static_cast<size_t>(unknown_genres));
    for (size_t s = 0; s < stations.size(); ++s) {
      const std::u16string head =
          AsciiToText(stations[s].page_id) + u" " + stations[s].page_title + u" to 局\t";
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [&](const std::u16string& l) { return l.starts_with(head); }),
                1)
          << TextToUtf8(head);
    }
    for (const std::u16string& line : log) {
      // What is neither a separator nor a column line has to be the report of an unknown genre.
      if (line != u"______" && line.find(u" to 局\t") == std::u16string::npos) {
        EXPECT_TRUE(line.starts_with(u"genre-11")) << TextToUtf8(line);
      }
    }
  }
  EXPECT_GT(total_rows, 1000u);
}

// With etime=1 the heights agree with the next starts, and the programme on the air at 05:00
// is the same on both days: the rows stay as they are and nothing is logged about them.
TEST_F(SamplePageTest, EndTimeEstimationAgreesWithThePage) {
  settings_.etime_mode = 1;
  settings_.etime_threshold = u"00:10";
  settings_.etime_extension = u"00:05";
  const ChartOptions options;
  const size_t stations = sample::StationsOf(options).size();
  // The end of each station's last programme, handed to the same station on the next day. All are
  // empty on the first day, which has no day before it.
  std::vector<std::optional<DateTime>> carried(stations);
  for (int d = 0; d < 4; ++d) {
    const DateTime date = AddDays(DateTime{2025, 2, 26}, d);
    SCOPED_TRACE(::testing::Message() << "day " << d);
    screen_.log.clear();
    Load(date, sample::MakeChartPage(date, options));
    int32_t pos = 0;
    int unknown_genres = 0;
    for (size_t s = 0; s < stations; ++s) {
      // Set before each parse because it differs per station, which is why this test has its own
      // loop instead of ParseStations.
      batch_.previous_end = carried[s];
      pos = ParseStationColumn(Ctx(), batch_, pos, u"局", entries_) + 1;
      const auto rows = entries_.rows();
      EXPECT_EQ(rows, ExpectedRows(date, static_cast<int>(s), options)) << "station " << s;
      // Without rows there is no last end to take, and the station keeps the one it had.
      if (!rows.empty()) carried[s] = ParseDateText(SplitEntryRow(rows.back()).end);
      entries_.Clear();
      unknown_genres += sample::UnknownGenreCells(date, static_cast<int>(s), options);
    }
    // The same sum as without estimation: one more line would mean that an end time was reported
    // as changed.
    EXPECT_EQ(static_cast<int>(screen_.log.size()),
              static_cast<int>(2 * stations) + unknown_genres);
  }
}

TEST_F(SamplePageTest, BenchSizedPage) {
  const DateTime date{2025, 3, 1};
  const ChartOptions options{20, 40};
  const std::string page = sample::MakeChartPage(date, options);
  Load(date, page);
  const auto rows = ParseStations(20);
  for (int s = 0; s < 20; ++s) {
    SCOPED_TRACE(s);
    // One row fewer than the 40 asked for in the options, in each of the 20 columns.
    EXPECT_EQ(rows[static_cast<size_t>(s)].size(), 39u);
    EXPECT_EQ(rows[static_cast<size_t>(s)], ExpectedRows(date, s, options));
  }
}

// Cut a small page at every byte: nothing is read outside the page, and only cells that lie
// whole in the prefix give rows, the same rows as in the whole page.
TEST_F(SamplePageTest, EveryPrefixOfAPageGivesOnlyRowsOfTheWholePage) {
  const DateTime date{2024, 5, 1};
  const ChartOptions options{2, 4};
  const std::string page = sample::MakeChartPage(date, options);
  Load(date, page);
  std::set<std::u16string> whole;
  for (const auto& station : ParseStations(3)) whole.insert(station.begin(), station.end());
  // A set drops repeats, so this asks for six different rows, however often a column was parsed.
  ASSERT_EQ(whole.size(), 6u);

  size_t seen = 0;
  // Starts with the empty page and ends with the whole one.
  for (size_t n = 0; n <= page.size(); ++n) {
    Load(date, std::string_view(page).substr(0, n));
    // The log is not checked here; clearing it keeps it from growing with every prefix.
    screen_.log.clear();
    std::vector<std::u16string> rows;
    for (const auto& station : ParseStations(3))
      rows.insert(rows.end(), station.begin(), station.end());
    // The cells alone, as if the column ran to the end of the prefix.
    const auto last = static_cast<int32_t>(n) - 1;
    int32_t p = 0;
    // A result of 0 means that no further cell was found. As p also starts at 0, the test has to
    // come after the first call.
    do {
      p = ParseProgramCell(Ctx(), batch_, p, last, entries_);
    } while (p != 0);
    const auto cells = entries_.rows();
    rows.insert(rows.end(), cells.begin(), cells.end());
    // Otherwise the next prefix's first station would start with these rows and count them again
    // in seen.
    entries_.Clear();
    for (const std::u16string& row : rows) {
      ASSERT_TRUE(whole.contains(row)) << "prefix " << n << ": " << TextToUtf8(row);
    }
    seen += rows.size();
  }
  // Without any row the membership check above would pass for nothing.
  EXPECT_GT(seen, 0u);
}

TEST(SampleSiteTest, ServesChartPagesByHeadAndTheTopPage) {
  const std::string chart =
      "/m/chart.action?id=-1&head=202405010500&span=30&chartWidth=950&cellHeight=3&sticky=true"
      "&descriptive=true&iepgType=1&buttonType=0";
  EXPECT_EQ(sample::Serve(chart), sample::MakeChartPage(DateTime{2024, 5, 1}));
  // head alone is enough, and 29 February is taken in a leap year; the same day of 2023 is refused
  // below.
  EXPECT_EQ(sample::Serve("/m/chart.action?head=202402290500"),
            sample::MakeChartPage(DateTime{2024, 2, 29}));
  // If the pages did not differ by day, the comparisons above would hold for a wrongly read date
  // too.
  EXPECT_NE(sample::MakeChartPage(DateTime{2024, 5, 1}),
            sample::MakeChartPage(DateTime{2024, 5, 2}));
  EXPECT_EQ(sample::Serve("/"), sample::MakeTopPage());
  // Each address breaks one thing: the hour is not 05, digits are missing, the day does not exist,
  // the parameter only ends in "head" or is absent, the path is longer or unknown, or a letter O
  // stands among the digits.
  for (const char* bad :
       {"/m/chart.action?id=-1&head=202405010600", "/m/chart.action?head=2024050105",
        "/m/chart.action?head=202302290500", "/m/chart.action?xhead=202405010500",
        "/m/chart.action?id=-1", "/m/chart.actionX?head=202405010500", "/index.html",
        "/m/chart.action?head=2024O5010500"}) {
    EXPECT_EQ(sample::Serve(bad), std::nullopt) << bad;
  }
}

TEST_F(SamplePageTest, TopPageHoldsItsMarkerWhereTheBatchLooks) {
  const std::string top = sample::MakeTopPage();
  // Keeps the search range below, 17000 to 20000, inside the page.
  EXPECT_GT(top.size(), 20000u);
  Load(DateTime{2024, 5, 1}, top);
  const int32_t marker = FindBytes(Ctx(), 17000, 20000, "strong");
  // The result lies just past the match: "strong" is six bytes long.
  EXPECT_EQ(marker, sample::kTopPageStrongAt + 6);
  // 40 bytes back is the start of the paragraph: 18 for its opening tag, 15 for five characters of
  // three UTF-8 bytes each, and 7 for "<strong".
  EXPECT_TRUE(DecodeText(Ctx(), marker - 40, 100, 1)
                  .starts_with(u"<p class=\"notice\">お知らせ：<strong>"));
  // A top page has no station columns.
  EXPECT_EQ(ParseStationColumn(Ctx(), batch_, 0, u"局", entries_), 0);
}

}  // namespace
}  // namespace norvex
