/*
 * Runs the station column parser over small built pages and checks the rows it stores, the lines
 * it logs and the offset it returns. Helper functions assemble the markup of cells and of the
 * column around them, and the fixture feeds a page to ParseStationColumn for one target date.
 * Later tests call ParseProgramCell directly, passing each returned offset back in as the next
 * start until it returns 0. Rows, log and settings live in the fixture, so tests that parse
 * several pages clear rows and log in between. A cell's end time comes from the cell after it, so
 * most pages close with an extra cell that gives no row itself.
 */
#include "parse/column_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/text.h"
#include "platform/common/headless/headless_window.h"
#include "tests/parse/page_fixture.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"

namespace norvex {
namespace {

// Markup in the shape of the guide site's chart page, target date 2024/05/01.
std::string Cell(const std::string& stamp, const std::string& title, const std::string& summary,
                 const std::string& genre = "genre-105") {
  // The stamp follows the six characters of the station id with nothing between them, so a test
  // can pass a plain "202405010500", the prefixed form "x202405010600-2" or a damaged one and it
  // lands exactly where the parser reads it. The genre class stands before the id, and the default
  // genre-105 shows up in the expected rows as "G*".
  return "<div class=\"cell-schedule " + genre + "\" style=\"height:87px;\"><div id=\"cell-ST0001" +
         stamp + "\"><span class=\"schedule-title\">" + title +
         "</span><span class=\"schedule-summary\">" + summary + "</span></div></div>\n";
}
// The same without a summary element.
std::string CellNoSummary(const std::string& stamp, const std::string& title,
                          const std::string& genre = "genre-105") {
  // The title's closing span is the last text of interest here, so a summary marker found by a
  // search from this cell can only belong to a later cell.
  return "<div class=\"cell-schedule " + genre + "\"><div id=\"cell-ST0001" + stamp +
         "\"><span class=\"schedule-title\">" + title + "</span></div></div>\n";
}
// A cell whose genre class follows its id.
std::string CellGenreAfter(const std::string& stamp, const std::string& title,
                           const std::string& genre) {
  // The genre class sits between the id and the title, and the summary is fixed to "s", which is
  // why rows from these cells end in that letter.
  return "<div class=\"cell-schedule\"><div id=\"cell-ST0001" + stamp + "\"><i class=\"" + genre +
         "\"></i><span class=\"schedule-title\">" + title +
         "</span><span class=\"schedule-summary\">s</span></div></div>\n";
}
// The id appears in both markers and in the column's log line. The page title goes into the top
// marker's title attribute unescaped, so a caller that wants a double quote in it must pass a
// character reference.
std::string Column(const std::string& cells, const std::string& id = "ST0001",
                   const std::string& page_title = "Station One") {
  return "<div class=\"cell-station-top-" + id + "\" title=\"" + page_title + "\"></div>\n" +
         cells + "<div class=\"cell-station-bottom-" + id + "\"></div>\n";
}

// Must stay the same day as batch_.target_date in the fixture, because Row puts this text at the
// head of each expected row.
constexpr char16_t kTarget[] = u"2024/05/01";

// Sets up a running batch for 2024/05/01 whose broadcast day begins at 05:00. Cells stamped 05:00
// or later on 2024/05/02 therefore give no row, though the first of them still supplies the end
// time of the cell before it.
class ColumnParserTest : public PageFixture {
 protected:
  ColumnParserTest() {
    // The parser stops a column once the batch is no longer running, as the cancel test shows, so
    // the flag has to be set before any parse.
    screen_.running = true;
    batch_.target_date = DateTime{2024, 5, 1};
    batch_.broadcast_day_start = DateTime{2024, 5, 1, 5, 0, 0};
  }
  std::vector<std::u16string> Rows() const { return entries_.rows(); }
  // Log lines after "______" and the column line.
  std::vector<std::u16string> CellLog() const {
    // With two lines or fewer there is nothing after the column line, and returning early also
    // keeps begin() + 2 from passing the end of a shorter log.
    auto log = Log();
    return log.size() <= 2 ? std::vector<std::u16string>{}
                           : std::vector<std::u16string>(log.begin() + 2, log.end());
  }
  // Returns the offset just past the text of the bottom marker when the column is read through,
  // and 0 when the batch is cancelled on the way.
  int32_t ParseColumn(std::string_view page, int32_t start = 0) {
    SetPage(page);
    return ParseStationColumn(Ctx(), batch_, start, u"局", entries_);
  }
};

// Builds the stored form of an entry: target date, start, end and genre separated by single
// blanks, then title and summary separated by a TAB. A TAB inside an earlier field would shift
// that split, hence the table case with TABs in stamps.
std::u16string Row(std::u16string_view start, std::u16string_view end, std::u16string_view genre,
                   std::u16string_view title, std::u16string_view summary) {
  return std::u16string(kTarget) + u" " + std::u16string(start) + u" " + std::u16string(end) +
         u" " + std::u16string(genre) + u" " + std::u16string(title) + u"\t" +
         std::u16string(summary);
}

TEST_F(ColumnParserTest, CellTable) {
  struct Case {
    const char* what;
    std::string cells;
    std::vector<std::u16string> rows;
    std::vector<std::u16string> log;  // after "______" and the column line
    int debug_level = 0;
  };
  // Stamped at the end of the broadcast day, so it yields no row but ends the last real cell at
  // 2024/05/02 05:00.
  const std::string tail = Cell("202405020500", "next day", "");
  // An unknown class is logged as 15 bytes of the page from "genre-" on, not as 15 characters:
  // "genre-112" brings along the quote, a blank and "styl", while the class with a three-byte
  // full-width digit leaves room for 13 characters in all. The cells without a class show that the
  // search runs forward past the cell's own end, so A and B take the genre-102 of C.
  const Case cases[] = {
      {"both id forms, one after the other",
       Cell("202405010500", "A", "a") + Cell("x202405010600-2", "B", "b") +
           Cell("202405010730", "C", "c") + tail,
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"G*", u"A", u"a"),
        Row(u"2024/05/01 06:00", u"2024/05/01 07:30", u"G*", u"B", u"b"),
        Row(u"2024/05/01 07:30", u"2024/05/02 05:00", u"G*", u"C", u"c")},
       {}},
      {"genre before and after the id; the lookup table",
       CellGenreAfter("202405010500", "A", "genre-101") +
           Cell("202405010600", "B", "b", "genre-102") +
           CellGenreAfter("202405010700", "C", "genre-111") +
           Cell("202405010800", "D", "d", "genre-115") +
           Cell("202405010900", "E", "e", "genre-102104") +
           Cell("202405011000", "F", "f", "genre-100") + tail,
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"D*", u"A", u"s"),
        Row(u"2024/05/01 06:00", u"2024/05/01 07:00", u"J0", u"B", u"b"),
        Row(u"2024/05/01 07:00", u"2024/05/01 08:00", u"H2", u"C", u"s"),
        Row(u"2024/05/01 08:00", u"2024/05/01 09:00", u"L*", u"D", u"d"),
        Row(u"2024/05/01 09:00", u"2024/05/01 10:00", u"L1", u"E", u"e"),
        Row(u"2024/05/01 10:00", u"2024/05/02 05:00", u"J*", u"F", u"f")},
       {}},
      {"unknown genre numbers log the class; values across two slots are not numbers",
       Cell("202405010500", "A", "a", "genre-112") + Cell("202405010600", "B", "b", "genre-0 1") +
           Cell("202405010700", "C", "c", "genre-01 x") + tail,
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"Lz", u"A", u"a"),
        Row(u"2024/05/01 06:00", u"2024/05/01 07:00", u"Lz", u"B", u"b"),
        Row(u"2024/05/01 07:00", u"2024/05/02 05:00", u"Lz", u"C", u"c")},
       {u"genre-112\" styl", u"genre-0 1\" styl", u"genre-01 x\" sty"}},
      {"characters beyond ASCII among a class's digits: logged as the page spells them, or after "
       "the three digits of a number",
       Cell("202405010500", "A", "a",
            "genre-1\xEF\xBC\x90"
            "2") +
           Cell("202405010600", "B", "b", "genre-10210\xE2\x91\xA0") + tail,
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"Lz", u"A", u"a"),
        Row(u"2024/05/01 06:00", u"2024/05/02 05:00", u"J0", u"B", u"b")},
       {u"genre-1\uFF102\" st"}},
      {"no genre class left in the column: an empty line, once per call",
       Cell("202405010500", "A", "a", "nogenre") + Cell("202405010600", "B", "b", "nogenre"),
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"Lz", u"A", u"a")},
       {u"", u""}},
      {"cells without a class take the next class, and a cell past it takes its own",
       Cell("202405010500", "A", "a", "nogenre") + Cell("202405010600", "B", "b", "nogenre") +
           Cell("202405010700", "C", "c", "genre-102") +
           Cell("202405010800", "D", "d", "genre-107") + Cell("202405010900", "E", "e", "x") +
           Cell("202405011000", "F", "f", "genre-103") + tail,
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"J0", u"A", u"a"),
        Row(u"2024/05/01 06:00", u"2024/05/01 07:00", u"J0", u"B", u"b"),
        Row(u"2024/05/01 07:00", u"2024/05/01 08:00", u"J0", u"C", u"c"),
        Row(u"2024/05/01 08:00", u"2024/05/01 09:00", u"I*", u"D", u"d"),
        Row(u"2024/05/01 09:00", u"2024/05/01 10:00", u"B*", u"E", u"e"),
        Row(u"2024/05/01 10:00", u"2024/05/02 05:00", u"B*", u"F", u"f")},
       {}},
      {"the '>' form after schedule-title and schedule-summary",
       "<div id=\"cell-ST0001202405010500\" class=\"genre-103\"><span class=\"schedule-title \">T1"
       "</span><span class=\"schedule-summary \">S1</span></div>" +
           Cell("202405010600", "T2", "S2") + tail,
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"B*", u"T1", u"S1"),
        Row(u"2024/05/01 06:00", u"2024/05/02 05:00", u"G*", u"T2", u"S2")},
       {}},
      {"no summary element after the title: empty summary, the next cell still parsed",
       Cell("202405010500", "A", "a") + CellNoSummary("202405010600", "B", "genre-106") +
           CellNoSummary("202405010700", "C", "genre-107") +
           CellNoSummary("202405020500", "tail", "genre-108"),
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"G*", u"A", u"a"),
        Row(u"2024/05/01 06:00", u"2024/05/01 07:00", u"C*", u"B", u""),
        Row(u"2024/05/01 07:00", u"2024/05/02 05:00", u"I*", u"C", u"")},
       {}},
      {"a cell without a summary of its own takes none from a later cell, which is still parsed",
       CellNoSummary("202405010500", "A") + Cell("202405010600", "B", "b") +
           Cell("202405010700", "C", "c") + tail,
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"G*", u"A", u""),
        Row(u"2024/05/01 06:00", u"2024/05/01 07:00", u"G*", u"B", u"b"),
        Row(u"2024/05/01 07:00", u"2024/05/02 05:00", u"G*", u"C", u"c")},
       {}},
      {"empty title, apostrophes, Japanese and characters outside the code page",
       Cell("202405010500", "", "It's") + Cell("202405010600", "ニュース〜Tom's €🍳", "解説’") +
           tail,
       {Row(u"2024/05/01 05:00", u"2024/05/01 06:00", u"G*", u"", u"It\u2019s"),
        Row(u"2024/05/01 06:00", u"2024/05/02 05:00", u"G*", u"ニュース\uFF5ETom\u2019s ??",
            u"解説\u2019")},
       {}},
      {"the broadcast day: before 05:00 of the target date, 04:59 and 05:00 of the next",
       Cell("202404302330", "eve", "e") + Cell("202405010600", "A", "a") +
           Cell("202405020459", "late", "l") + Cell("202405020459", "last", "l") +
           Cell("202405020500", "next", "n") + Cell("202405020600", "more", "m"),
       {Row(u"2024/04/30 23:30", u"2024/05/01 06:00", u"G*", u"eve", u"e"),
        Row(u"2024/05/01 06:00", u"2024/05/02 04:59", u"G*", u"A", u"a"),
        Row(u"2024/05/02 04:59", u"2024/05/02 04:59", u"G*", u"late", u"l"),
        Row(u"2024/05/02 04:59", u"2024/05/02 05:00", u"G*", u"last", u"l")},
       {}},
      {"a TAB in a stamp stays out of the row's fixed columns",
       Cell("2024050106\t0", "A", "a") + Cell("20240501073\t", "B", "b") + tail,
       {Row(u"2024/05/01 06:?0", u"2024/05/01 07:3?", u"G*", u"A", u"a"),
        Row(u"2024/05/01 07:3?", u"2024/05/02 05:00", u"G*", u"B", u"b")},
       {}},
      {"start after end is logged and kept",
       Cell("202405010600", "A", "a") + Cell("202405010530", "B", "b") + tail,
       {Row(u"2024/05/01 06:00", u"2024/05/01 05:30", u"G*", u"A", u"a"),
        Row(u"2024/05/01 05:30", u"2024/05/02 05:00", u"G*", u"B", u"b")},
       {u"＊＊＊＊＊Start>End 2024/05/01 06:00"}},
      {"a bad next stamp ends the column; debug 1 says why",
       Cell("202405010500", "A", "a") + Cell("x102405010600-1", "B", "b") + tail,
       {},
       {u"日付2 edate 102405010600-1\""},
       1},
      {"a bad own stamp ends the column; debug 1 says why",
       Cell("A02405010600", "B", "b") + tail,
       {},
       {u"日付1 sdate A02405010600\"><s"},
       1},
      {"the same at debug level 0: silent", Cell("A02405010600", "B", "b") + tail, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Log and entries belong to the fixture and would otherwise carry over from the case before.
    // The debug level is likewise set anew each time, so the last case runs at 0 after two cases
    // at 1.
    screen_.log.clear();
    entries_.Clear();
    settings_.debug_level = static_cast<int16_t>(c.debug_level);
    const std::string page = Column(c.cells);
    const int32_t end = ParseColumn(page);
    // 20 is the length of "cell-station-bottom-". The same end is expected when a bad stamp stops
    // the cells early, so a caller can go on to the next column either way.
    EXPECT_EQ(end, static_cast<int32_t>(page.find("cell-station-bottom-") + 20));
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(CellLog(), c.log);
  }
}

TEST_F(ColumnParserTest, ColumnLineAndConversionTable) {
  // numf holds characters of the station id, the page title and the genre number: only the
  // programme title and summary pass through the table.
  settings_.numf = u"1AB";
  // The tables pair by position: 1 becomes 2 and A becomes C, while B has no partner and is
  // dropped. The title "A1B" thus turns into "C2" and the summary "xA" into "xC"; four characters
  // of that row are in numf.
  settings_.numt = u"2C";
  std::string cells =
      Cell("202405010500", "A1B", "xA", "genre-101") + Cell("202405020500", "t", "s", "genre-101");
  // The apostrophes in the page title still become U+2019 in the log line, although its A, 1 and B
  // stay as they are.
  std::string page = Column(cells, "AB1234", "A1 'B'");
  // Pad the column to 12,345 bytes between the end of the top marker and the end of the bottom
  // marker.
  const size_t top = page.find("cell-station-top-") + 17;
  const size_t bottom = page.find("cell-station-bottom-") + 20;
  // The blanks go in just before the bottom marker's text, so top keeps its value while the
  // marker's end moves to top + 12345. The cells must stay shorter than that, since the
  // subtraction is unsigned and would wrap.
  page.insert(page.find("cell-station-bottom-"), 12345 - (bottom - top), ' ');
  const int32_t end = ParseColumn(page);
  EXPECT_EQ(end, static_cast<int32_t>(top + 12345));
  EXPECT_EQ(Log(), (std::vector<std::u16string>{u"______",
                                                u"AB1234 A1 \u2019B\u2019 to 局\t12,345バイト"}));
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{
                        Row(u"2024/05/01 05:00", u"2024/05/02 05:00", u"D*", u"C2", u"xC")}));
  EXPECT_EQ(counter_, 4);
}

TEST_F(ColumnParserTest, CharacterReferencesOfTitlesSummariesAndTheStationTitleAreRead) {
  // The second cell has no successor, so it gives no row and only ends the first at 06:00.
  // "&amp;amp;" must come out as "&amp;", which shows that the text is decoded once and not again
  // on the way to the row.
  const std::string cells =
      Cell("202405010500", "Q&amp;A &#x2605;", "&quot;生&quot; &amp;amp; &#12354;") +
      Cell("202405010600", "t", "s");
  ParseColumn(Column(cells, "ST0001", "ＮＨＫ &amp; &quot;Ｅ&quot; &#x2605;"));
  // Has to stop the test on failure, because the next line indexes the second log line. That line
  // is compared up to its TAB, which leaves out the byte count.
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[1].substr(0, Log()[1].find(u'\t')), u"ST0001 ＮＨＫ & \"Ｅ\" ★ to 局");
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{Row(u"2024/05/01 05:00", u"2024/05/01 06:00",
                                                     u"G*", u"Q&A ★", u"\"生\" &amp; あ")}));
}

TEST_F(ColumnParserTest, MissingMarkers) {
  const std::string cells = Cell("202405010500", "A", "a") + Cell("202405010600", "B", "b");
  struct Case {
    const char* what;
    std::string page;
    int32_t start;
    std::vector<std::u16string> log;
    size_t rows;
  };
  const std::string column = Column(cells);
  // Start 20 lies inside the top marker, whose text begins at offset 12, so the marker is not
  // found. In the case without a title, the byte count runs from the end of "cell-station-top-":
  // 14 bytes for the id and the rest of that tag pair, then the cells, then 32 for the bottom tag
  // up to the end of its marker text. One row results because the second cell has no successor.
  const Case cases[] = {
      {"no top marker after the start", column, 20, {u"______"}, 0},
      {"no bottom marker",
       column.substr(0, column.find("cell-station-bottom-")),
       0,
       {u"______"},
       0},
      {"bottom before top: the column runs to the next bottom marker, none here",
       "<div class=\"cell-station-bottom-ST0001\"></div>" +
           column.substr(0, column.find("<div class=\"cell-station-bottom-")),
       0,
       {u"______"},
       0},
      {"no title attribute: an empty page title",
       "<div class=\"cell-station-top-ST0001\"></div>" + cells +
           "<div class=\"cell-station-bottom-ST0001\"></div>",
       0,
       {u"______",
        u"ST0001  to 局\t" + Decimal(14 + static_cast<int64_t>(cells.size()) + 32) + u"バイト"},
       1},
      {"top marker at the very end of the page",
       "<div class=\"cell-station-top-",
       0,
       {u"______"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_.log.clear();
    entries_.Clear();
    ParseColumn(c.page, c.start);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Rows().size(), c.rows);
  }
}

TEST_F(ColumnParserTest, CutOffIdAtTheColumnEnd) {
  // The bottom marker written as an id: the next-cell search finds it and reads past it to the
  // end of the page.
  settings_.debug_level = 1;
  // The stamp is read six characters after "cell-", the width of a station id. In
  // "station-bottom-" this skips "statio" and leaves "n-bottom-", the text expected in the log.
  SetPage("<b class=\"cell-station-top-ST0001\" title=\"x\">" + Cell("202405010500", "A", "a") +
          "<b id=\"cell-station-bottom-");
  const int32_t end = ParseStationColumn(Ctx(), batch_, 0, u"局", entries_);
  EXPECT_EQ(end, static_cast<int32_t>(page_.size()));
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Log().back(), u"日付2 edate n-bottom-");
  // A stamp cut short at the end of the page is no stamp at all.
  SetPage("<b id=\"cell-ST00012024050105");
  screen_.log.clear();
  EXPECT_EQ(ParseProgramCell(Ctx(), batch_, 0, static_cast<int32_t>(page_.size()), entries_), 0);
  EXPECT_EQ(Log().back(), u"日付1 sdate 2024050105");
}

TEST_F(ColumnParserTest, ParseProgramCellReturnsWhereTheNextCellIsSought) {
  const std::string page =
      Column(Cell("202405010500", "A", "a") +
             "<div class=\"genre-101\" id=\"cell-ST0001202405010600\"><span "
             "class=\"schedule-title\">B</span><span class=\"schedule-summary \">b</span></div>" +
             CellNoSummary("202405010700", "C") + CellNoSummary("202405010800", "D"));
  SetPage(page);
  const auto column_end = static_cast<int32_t>(page.find("cell-station-bottom-") + 20);
  // Gives the offset just past the first occurrence of the marker at or after from. The marker
  // must be present, since a failed find would turn into a meaningless offset.
  const auto after = [&](const char* marker, size_t from) {
    return static_cast<int32_t>(page.find(marker, from) + std::string_view(marker).size());
  };
  // Just after the summary marker, plus one; one more after the ">" form.
  int32_t p = ParseProgramCell(Ctx(), batch_, 0, column_end, entries_);
  EXPECT_EQ(p, after("schedule-summary", 0) + 1);
  // Taken before p is overwritten, so the search starts behind the first cell's summary marker and
  // finds the one of B.
  const int32_t b_summary = after("schedule-summary", static_cast<size_t>(p));
  p = ParseProgramCell(Ctx(), batch_, p, column_end, entries_);
  EXPECT_EQ(p, b_summary + 2);
  // No summary marker left in the column: just after the title's "</span>".
  const int32_t c_title = after("schedule-title", static_cast<size_t>(p));
  p = ParseProgramCell(Ctx(), batch_, p, column_end, entries_);
  EXPECT_EQ(p, after("</span>", static_cast<size_t>(c_title)));
  // D has no next cell to end it, so the call returns 0 and adds no row, which leaves the three
  // rows of A, B and C.
  EXPECT_EQ(ParseProgramCell(Ctx(), batch_, p, column_end, entries_), 0);
  EXPECT_EQ(Rows().size(), 3u);
}

// The cells of a column share their searches: every cell must give the row, the next start and
// the log lines that it gives searched on its own, also where a cell's title, summary or id lies
// in another cell.
TEST_F(ColumnParserTest, SharedSearchesGiveWhatEachCellGivesAlone) {
  const struct {
    const char* name;
    std::string cells;
  } kCases[] = {
      {"plain cells", Cell("202405010500", "A", "a") + Cell("202405010600", "B", "b") +
                          Cell("202405010700", "C", "c")},
      {"a cell without a summary",
       Cell("202405010500", "A", "a") + CellNoSummary("202405010600", "B") +
           Cell("202405010700", "C", "c") + Cell("202405010800", "D", "d")},
      {"a cell without a title takes the next one's",
       Cell("202405010500", "A", "a") +
           "<div class=\"cell-schedule genre-105\"><div id=\"cell-ST0001202405010600\"></div>" +
           Cell("202405010700", "C", "c") + Cell("202405010800", "D", "d") +
           Cell("202405010900", "E", "e")},
      {"an id in a summary", Cell("202405010500", "A", "x id=\"cell-ST0001202405010530\" y") +
                                 Cell("202405010600", "B", "b") + Cell("202405010700", "C", "c")},
      {"a damaged stamp", Cell("202405010500", "A", "a") + Cell("2024050106x0", "B", "b") +
                              Cell("202405010700", "C", "c")},
      {"genre classes after the ids", CellGenreAfter("202405010500", "A", "genre-101") +
                                          CellGenreAfter("202405010600", "B", "genre-999") +
                                          CellGenreAfter("202405010700", "C", "genre-102104")},
  };
  // At level 1 the reasons for rejected stamps are logged as well, so a difference in them would
  // show up in the log comparison.
  settings_.debug_level = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string page = Column(c.cells);
    SetPage(page);
    const auto column_end = static_cast<int32_t>(page.find("cell-station-bottom-") + 20);
    // What one pass over the column leaves behind: the offsets returned, including the closing 0,
    // and the rows and log lines.
    struct Run {
      std::vector<int32_t> starts;
      std::vector<std::u16string> rows, log;
    };
    // With nullptr each call searches for itself; with an object the calls of a pass share what
    // was found. Rows and log are cleared first, so both passes start from the same state.
    auto run = [&](GenreSearch* searches) {
      Run r;
      entries_.Clear();
      screen_.log.clear();
      int32_t p = 0;
      // The loop tests at the end because 0 is both the first start and the result that says no
      // further cell follows.
      do {
        p = ParseProgramCell(Ctx(), batch_, p, column_end, entries_, searches);
        r.starts.push_back(p);
      } while (p != 0);
      r.rows = Rows();
      r.log = Log();
      return r;
    };
    // Created anew for each case, because the page changes and positions found in one page mean
    // nothing in the next.
    GenreSearch shared;
    const Run alone = run(nullptr);
    const Run together = run(&shared);
    // Two passes that both stopped at once would compare equal, so this makes sure there is
    // something to compare.
    EXPECT_GE(alone.rows.size(), 2u);
    EXPECT_EQ(together.starts, alone.starts);
    EXPECT_EQ(together.rows, alone.rows);
    EXPECT_EQ(together.log, alone.log);
  }
}

TEST_F(ColumnParserTest, CancelDuringAColumnKeepsTheRowsSoFar) {
  std::string cells;
  // Nineteen cells, one an hour from 05:00 to 23:00. The hour is padded to two digits so that the
  // stamp keeps its full width.
  for (int h = 5; h < 24; ++h) {
    std::string hh = std::to_string(h);
    if (hh.size() < 2) hh.insert(hh.begin(), '0');
    cells += Cell("20240501" + hh + "00", "T" + hh, std::string(300, 'x'));
  }
  cells += Cell("202405020500", "tail", "");
  const std::string page = Column(cells);

  // The whole column first.
  ParseColumn(page);
  // The uncancelled result serves as the reference whose leading part the cancelled run must
  // reproduce.
  const std::vector<std::u16string> all = Rows();
  ASSERT_EQ(all.size(), 19u);

  entries_.Clear();
  size_t rows_at_cancel = 0;
  screen_.SetYieldHook([&] {
    // Checking that the batch still runs lets this branch be taken once. Later yields would
    // otherwise overwrite the count with one that includes the cell finished after the cancel.
    if (static_cast<int>(entries_.size()) >= 5 && screen_.BatchRunning()) {
      rows_at_cancel = Rows().size();
      screen_.running = false;
    }
  });
  // A cancelled column returns 0 instead of the offset past the bottom marker.
  EXPECT_EQ(ParseColumn(page), 0);
  // The cell in progress is finished, then the column ends.
  ASSERT_GE(rows_at_cancel, 5u);
  // The extra one is the cell being parsed when the flag fell. A cancel seen at 5 rows, for
  // example, must leave six, those starting from 05:00 to 10:00.
  EXPECT_EQ(Rows(), std::vector<std::u16string>(all.begin(), all.begin() + rows_at_cancel + 1));
}

}  // namespace
}  // namespace norvex
