/*
 * Checks how a programme's end time is worked out from the height of its table cell and then
 * settled against the start of the next programme. The tests build a small page with SetCell, pass
 * an estimate, which may be empty, to SettleEndTime, and read the result from the end argument,
 * which is changed in place, and from the recorded screen log. SetCell has to run first, since it
 * fills both the page and the summary position used later. The log is cleared between cases
 * because the recording screen keeps adding to it.
 */
#include "parse/end_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "platform/common/headless/headless_window.h"
#include "tests/parse/page_fixture.h"
#include "tests/support/platform_charset.h"

namespace norvex {
namespace {

using Lines = std::vector<std::u16string>;

// "hh:mm" on the target date 2026/12/22; a full date-time text stays as it is.
std::u16string At(std::u16string_view t) {
  // A length of five is what tells a time from a full date-time, so "06:00" gains the date while
  // "2026/12/23 05:59" and an empty text pass through unchanged.
  return t.size() == 5 ? u"2026/12/22 " + std::u16string(t) : std::u16string(t);
}

// Expected when the estimate plus the extension runs past the next start, which then stays as the
// end. An estimate of 06:50 with an extension of 00:15 gives 07:05, past 07:00.
const std::u16string kOverlap = u"e2date\u3000次の番組と重なるので、edateを使用";

class EndTimeTest : public PageFixture {
 protected:
  EndTimeTest() {
    settings_.etime_mode = 1;
    // A gap of ten minutes or more between the estimate and the next start brings in the
    // extension, and the end becomes the estimate plus five minutes.
    settings_.etime_threshold = u"00:10";
    settings_.etime_extension = u"00:05";
    batch_.target_date = DateTime{2026, 12, 22};
    // A start such as 04:30 on the target date lies before this moment, which the first-row cases
    // rely on.
    batch_.broadcast_day_start = DateTime{2026, 12, 22, 5, 0, 0};
  }

  // A page with one programme cell whose markup before the cell id holds `style`, followed by
  // `tail`. Returns the cell id position.
  int32_t SetCell(std::string_view style, std::string_view tail = "") {
    std::string page(300, ' ');
    page += "<td class=\"genre-100\" style=\"";
    page += style;
    page += "\"><div id=\"cell-000001202612220600\"><span class=\"schedule-title\">T</span>";
    // Taken before the tail is added, so it points at the tail's first byte, or at the padding
    // when the tail is empty.
    summary_position_ = static_cast<int32_t>(page.size());
    page += tail;
    page += std::string(300, ' ');
    page_.assign(page.begin(), page.end());
    // The marker is nine characters long and the digits 000001 are six, so the result points at
    // the stamp 202612220600 and the style lies before it.
    return static_cast<int32_t>(page.find("id=\"cell-") + 9 + 6);
  }

  int32_t summary_position_ = 0;
};

// The figures fit (pixels + 3) / 3 minutes: 177px gives 60, 147px gives 50 and 87px gives 30.
// 149px (50.67) rounds to 51, while 145.5px (49.5) and 148.5px (50.5) both give 50. 4313px gives
// 1439 minutes and is accepted; 4316px rounds to 1440 and is refused.
TEST_F(EndTimeTest, HeightGivesTheEndUnlessTheGapIsSmall) {
  struct Case {
    const char* style;
    const char16_t* start;
    int rows_before;
    const char16_t* next_start;
    // "5 min" does not count as a time, and the end is then the bare estimate, 06:50.
    const char16_t* extension;
    const char16_t* e1date;  // empty: no estimate
    const char16_t* end;
    // A bad height is echoed as the ten characters after "height:", which is why pieces of the
    // following markup appear in the expected text.
    Lines log;
  };
  // From the second row on, a gap of 10 minutes adds the extension, a gap of 9 keeps 06:59, and an
  // extension of 10 minutes lands exactly on 07:00, which is no overlap. Further down, the style
  // padded with blanks puts the height too far from the cell id, so it fails like a style without
  // one.
  const Case cases[] = {
      {"height:177px;", u"06:00", 0, u"07:00", u"00:05", u"07:00", u"07:00", {}},
      {"height:147px;", u"06:00", 0, u"07:00", u"00:05", u"06:50", u"06:55", {}},
      {"height:147px;", u"06:00", 0, u"06:59", u"00:05", u"06:50", u"06:59", {}},
      {"height:147px;", u"06:00", 0, u"07:00", u"00:10", u"06:50", u"07:00", {}},
      {"height:147px;", u"06:00", 0, u"07:00", u"00:15", u"06:50", u"07:00", {kOverlap}},
      {"height:147px;", u"06:00", 0, u"07:00", u"5 min", u"06:50", u"06:50", {}},
      // Counted from the broadcast day start only for the station's first row.
      {"height:87px;", u"04:30", 0, u"05:30", u"00:05", u"05:30", u"05:30", {}},
      {"height:87px;", u"04:30", 1, u"05:00", u"00:05", u"05:00", u"05:00", {}},
      // Longer than the time to the next start: the extension would overlap.
      {"height:357px;", u"06:00", 0, u"07:00", u"00:05", u"08:00", u"07:00", {kOverlap}},
      {"height: 177px", u"06:00", 0, u"07:00", u"00:05", u"07:00", u"07:00", {}},
      // Whole minutes: nearest, halves to even, the full hour reached from below.
      {"height:148px", u"06:00", 0, u"06:50", u"00:05", u"06:50", u"06:50", {}},
      {"height:149px", u"06:00", 0, u"06:51", u"00:05", u"06:51", u"06:51", {}},
      {"height:145.5px", u"06:00", 0, u"06:50", u"00:05", u"06:50", u"06:50", {}},
      {"height:148.5px", u"06:00", 0, u"06:50", u"00:05", u"06:50", u"06:50", {}},
      {"height:176px", u"06:00", 0, u"07:00", u"00:05", u"07:00", u"07:00", {}},
      {"height:4313px",
       u"06:00",
       0,
       u"2026/12/23 05:59",
       u"00:05",
       u"2026/12/23 05:59",
       u"2026/12/23 05:59",
       {}},
      // No estimate: the end stays the next start.
      {"height:4317px",
       u"06:00",
       0,
       u"07:00",
       u"00:05",
       u"",
       u"07:00",
       {u"etim1 error spx=4317px\"><d"}},
      {"height:4316px",
       u"06:00",
       0,
       u"07:00",
       u"00:05",
       u"",
       u"07:00",
       {u"etim1 error spx=4316px\"><d"}},
      {"width:177px;", u"06:00", 0, u"07:00", u"00:05", u"", u"07:00", {u"etime1 error x1=0"}},
      {"height:177px;                                                                          "
       "                     ",
       u"06:00",
       0,
       u"07:00",
       u"00:05",
       u"",
       u"07:00",
       {u"etime1 error x1=0"}},
      {"height:177em;",
       u"06:00",
       0,
       u"07:00",
       u"00:05",
       u"",
       u"07:00",
       {u"etim1 error spx=177em;\"><d"}},
      {"height:px;",
       u"06:00",
       0,
       u"07:00",
       u"00:05",
       u"",
       u"07:00",
       {u"etim1 error spx=px;\"><div "}},
      {"height:1e2px",
       u"06:00",
       0,
       u"07:00",
       u"00:05",
       u"",
       u"07:00",
       {u"etim1 error spx=1e2px\"><di"}},
  };
  for (const Case& c : cases) {
    screen_.log.clear();
    settings_.etime_extension = c.extension;
    const int32_t cell_id = SetCell(c.style);
    // For a first row that begins before the day start, the height counts from 05:00: 04:30 with
    // 87px ends at 05:30, but at 05:00 when a row came before.
    const std::u16string e1 = EstimateEndFromHeight(Ctx(), cell_id, At(c.start), c.rows_before,
                                                    FormatDateMinute(batch_.broadcast_day_start));
    EXPECT_EQ(e1, *c.e1date ? At(c.e1date) : u"") << c.style;
    std::u16string end = At(c.next_start);
    SettleEndTime(Ctx(), batch_, e1, At(c.start), end, u"T", summary_position_, c.rows_before);
    EXPECT_EQ(end, At(c.end)) << c.style << " " << TextToUtf8(c.extension);
    // Checked after both calls, so an empty list also proves that neither of them wrote a line.
    EXPECT_EQ(Log(), c.log) << c.style << " " << TextToUtf8(c.extension);
  }
}

TEST_F(EndTimeTest, DebugLinesWhenTheGapRuleApplies) {
  settings_.debug_level = 1;
  // Only the first of the ten characters in the summary is in the table, hence the ア in the log
  // and a counter of 1.
  settings_.numf = u"あ";
  settings_.numt = u"ア";
  const int32_t cell_id = SetCell("height:147px;", "\"> x summary=\"あいうえおかきくけこ</span>");
  const std::u16string e1 =
      EstimateEndFromHeight(Ctx(), cell_id, At(u"06:00"), 0, u"2026/12/22 05:00");
  std::u16string end = At(u"07:00");
  SettleEndTime(Ctx(), batch_, e1, At(u"06:00"), end, u"朝の番組", summary_position_, 0);
  EXPECT_EQ(end, At(u"06:55"));
  EXPECT_EQ(Log(), (Lines{u"0 sdate [2026/12/22 06:00[朝の番組",
                          u"edate [2026/12/22 07:00] e1date[2026/12/22 06:50] e2date [2026/12/22 "
                          u"06:55",
                          u"12Byte アいうえおかきくけこ"}));
  EXPECT_EQ(counter_, 1);

  // Without "summary" in reach its line is left out; below the threshold nothing is logged.
  screen_.log.clear();
  // This lies in the blank padding behind the tail, so the search finds nothing and writes its own
  // "bsrclmt[" line, the third one here.
  const int32_t far = static_cast<int32_t>(page_.size()) - 10;
  end = At(u"07:00");
  SettleEndTime(Ctx(), batch_, e1, At(u"06:00"), end, u"朝の番組", far, 3);
  ASSERT_EQ(Log().size(), 3u);
  EXPECT_EQ(Log()[0], u"3 sdate [2026/12/22 06:00[朝の番組");
  EXPECT_EQ(Log()[2].substr(0, 8), u"bsrclmt[");
  screen_.log.clear();
  // 06:50 to 06:55 is a gap of 5 minutes, under the threshold of 10.
  end = At(u"06:55");
  SettleEndTime(Ctx(), batch_, e1, At(u"06:00"), end, u"朝の番組", summary_position_, 0);
  EXPECT_TRUE(Log().empty());
}

// The lines appear when the row is the station's first, it starts before 05:00, a previous end is
// known and that end differs from this one. The check only logs; the end stays as it was.
TEST_F(EndTimeTest, FirstRowBeforeTheDayStartIsCheckedAgainstThePreviousEnd) {
  struct Case {
    const char16_t* e1date;
    int rows_before;
    const char16_t* start;
    const char16_t* end;
    const char16_t* previous_end;
    bool logs;
  };
  const Case cases[] = {
      {u"", 0, u"04:30", u"05:30", u"05:20", true},  // no estimate: still checked
      {u"05:30", 0, u"04:30", u"05:30", u"05:20", true},
      {u"", 0, u"04:30", u"05:30", u"05:30", false},
      {u"", 0, u"04:30", u"05:30", u"", false},  // first target date of the batch
      {u"", 1, u"04:30", u"05:30", u"05:20", false},
      {u"", 0, u"05:00", u"05:30", u"05:20", false},
  };
  // One page serves all cases, as the estimate is written into each case instead of being read
  // from the height.
  SetCell("height:87px;");
  for (const Case& c : cases) {
    screen_.log.clear();
    batch_.previous_end =
        *c.previous_end ? ParseDateText(At(c.previous_end)) : std::optional<DateTime>{};
    std::u16string end = At(c.end);
    SettleEndTime(Ctx(), batch_, *c.e1date ? At(c.e1date) : u"", At(c.start), end, u"T",
                  summary_position_, c.rows_before);
    EXPECT_EQ(end, At(c.end));
    const Lines want = c.logs ? Lines{u"\r＊＊＊＊＊＊＊＊＊＊＊思考エラー",
                                      u"edate [" + At(c.end) + u" bef5[" + At(c.previous_end)}
                              : Lines{};
    EXPECT_EQ(Log(), want) << TextToUtf8(c.start) << " " << c.rows_before << " "
                           << TextToUtf8(c.previous_end);
  }
}

}  // namespace
}  // namespace norvex
