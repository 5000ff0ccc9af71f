#pragma once
// The entry row: one programme as one fixed-column text line (List2 shows them at debug level 4).
//   1-10 target date, 12-27 start, 29-44 end, 46-47 genre key code, 49.. title, TAB, summary.
// Columns are 1-based character positions; a double-byte character is one column.

#include <string>
#include <string_view>

namespace norvex {

// First columns of the fields that follow the start; each field ends with a blank.
inline constexpr size_t kEndColumn = 29;
inline constexpr size_t kGenreColumn = 46;
inline constexpr size_t kTitleColumn = 49;

std::u16string MakeEntryRow(std::u16string_view target_date, std::u16string_view start,
                            std::u16string_view end, std::u16string_view genre,
                            std::u16string_view title, std::u16string_view summary);

// The parts of a row, read by position only. Fields of a row too short for them are empty.
struct EntryFields {
  std::u16string_view target_date;  // columns 1-10
  std::u16string_view start;        // columns 12-27
  std::u16string_view end;          // columns 29-44
  std::u16string_view genre;        // columns 46-47
  std::u16string_view title;        // column 49 up to the first TAB
  std::u16string_view summary;      // after the first TAB
};

EntryFields SplitEntryRow(std::u16string_view row);

// Columns first..last (1-based, inclusive) of a row, clipped to the row.
std::u16string_view Columns(std::u16string_view row, size_t first, size_t last);

}  // namespace norvex
