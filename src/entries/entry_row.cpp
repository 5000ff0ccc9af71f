/*
 * Builds an entry row by joining its fields with single blanks and splits one by position alone.
 * Nothing is padded or cut, so the columns hold only when date, start, end and genre arrive 10,
 * 16, 16 and 2 characters long.
 */
#include "entries/entry_row.h"

namespace norvex {

std::u16string MakeEntryRow(std::u16string_view target_date, std::u16string_view start,
                            std::u16string_view end, std::u16string_view genre,
                            std::u16string_view title, std::u16string_view summary) {
  std::u16string row;
  row.reserve(kTitleColumn + title.size() + summary.size());
  row += target_date;
  row += u' ';
  row += start;
  row += u' ';
  row += end;
  row += u' ';
  row += genre;
  row += u' ';
  row += title;
  row += u'\t';
  row += summary;
  return row;
}

// The result points into row, which must outlive it.
std::u16string_view Columns(std::u16string_view row, size_t first, size_t last) {
  if (first < 1 || last < first || first > row.size()) return {};
  return row.substr(first - 1, last - first + 1);
}

EntryFields SplitEntryRow(std::u16string_view row) {
  EntryFields f;
  f.target_date = Columns(row, 1, 10);
  f.start = Columns(row, 12, 27);
  f.end = Columns(row, kEndColumn, kGenreColumn - 2);
  f.genre = Columns(row, kGenreColumn, kTitleColumn - 2);
  const size_t tab = row.find(u'\t');
  if (tab == std::u16string_view::npos) {
    // Every row the system builds holds a TAB; a row without one is all title.
    if (row.size() >= kTitleColumn) f.title = row.substr(kTitleColumn - 1);
    return f;
  }
  // With the TAB at column 52, tab is 51 and the title is the three characters of columns 49-51.
  if (tab >= kTitleColumn - 1) f.title = row.substr(kTitleColumn - 1, tab - (kTitleColumn - 1));
  f.summary = row.substr(tab + 1);
  return f;
}

}  // namespace norvex
