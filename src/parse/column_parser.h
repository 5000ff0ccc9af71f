#pragma once
// Station columns and programme cells of the chart page, taken apart into entry rows.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_state.h"
#include "entries/entry_list.h"
#include "parse/page_search.h"

namespace norvex {

// Parses the next station column after start into entry rows appended to entries. Returns the
// position just after the column's end marker, or 0 when no further column was found, it has no
// end marker, or the batch was cancelled during the column.
int32_t ParseStationColumn(const PageContext& ctx, const BatchFields& batch, int32_t start,
                           std::u16string_view station_name, EntryList& entries);

// The last genre class search of a column: a later search from a start between its start and the
// class it found (or anywhere past its start when it found none) has the same answer, so the
// cells of a column without classes cost one search, not one each to the column's end.
struct GenreSearch {
  int32_t start = -1;
  int32_t column_end = -1;
  int32_t found = 0;  // FindBytes' answer
  // The last search for the next cell's id, which found one: the next cell's search for its own
  // id, from a start between the two, has the same answer, so each cell's bytes are not searched
  // for an id twice.
  int32_t id_start = -1;
  int32_t id_column_end = -1;
  int32_t id_found = 0;
};

// Appends at most one entry row for the cell at or after start. Returns where the next cell's
// search begins, or 0 when the column holds no further complete programme. The cells of one
// column of one batch share genre_search.
int32_t ParseProgramCell(const PageContext& ctx, const BatchFields& batch, int32_t start,
                         int32_t column_end, EntryList& entries,
                         GenreSearch* genre_search = nullptr);

// The two-character genre key code of the first genre class at or after start.
std::u16string GenreCode(const PageContext& ctx, int32_t start, int32_t column_end,
                         GenreSearch* genre_search = nullptr);

}  // namespace norvex
