/*
 * Checks that a row built from its fields splits back into them. The dates and the genre sit at
 * fixed columns, the title runs from kTitleColumn to the first TAB, and the rest is the summary.
 */
#include "entries/entry_row.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(EntryRow, LayoutByPosition) {
  const std::u16string row = MakeEntryRow(u"2026/12/22", u"2026/12/23 01:30", u"2026/12/23 02:00",
                                          u"J*", u"深夜番組", u"概要\tタブの後");
  // The fixed part is 48 characters, so the title starts at index 48 and its four characters put
  // the TAB at index 52.
  EXPECT_EQ(row.find(u'\t'), kTitleColumn - 1 + 4);  // a double-byte character is one column
  const EntryFields f = SplitEntryRow(row);
  EXPECT_EQ(f.target_date, u"2026/12/22");
  EXPECT_EQ(f.start, u"2026/12/23 01:30");
  EXPECT_EQ(f.end, u"2026/12/23 02:00");
  EXPECT_EQ(f.genre, u"J*");
  EXPECT_EQ(f.title, u"深夜番組");
  EXPECT_EQ(f.summary, u"概要\tタブの後");  // a TAB in the summary is summary text
}

TEST(EntryRow, EmptyTitleAndSummary) {
  const std::u16string row =
      MakeEntryRow(u"2026/12/22", u"2026/12/22 05:00", u"2026/12/22 06:00", u"Lz", u"", u"");
  EXPECT_EQ(row.size(), kTitleColumn);
  EXPECT_EQ(row.back(), u'\t');
  const EntryFields f = SplitEntryRow(row);
  EXPECT_TRUE(f.title.empty());
  EXPECT_TRUE(f.summary.empty());
}

TEST(EntryRow, ShortOrBrokenRowsGiveEmptyFields) {
  EXPECT_TRUE(SplitEntryRow(u"").start.empty());
  // Fields are cut by column, so a row that ends early gives what it has and then empty fields.
  const EntryFields f = SplitEntryRow(u"2026/12/22 2026");
  EXPECT_EQ(f.target_date, u"2026/12/22");
  EXPECT_EQ(f.start, u"2026");
  EXPECT_TRUE(f.end.empty());
  // A TAB inside the fixed columns leaves no title.
  EXPECT_TRUE(SplitEntryRow(u"2026/12/22\tx").title.empty());
  // Columns counts from 1 and cuts a range that runs past the end.
  EXPECT_EQ(Columns(u"abc", 2, 9), u"bc");
  EXPECT_EQ(Columns(u"abc", 4, 9), u"");
}

}  // namespace
}  // namespace norvex
