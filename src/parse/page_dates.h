#pragma once
// Whether the columns of a chart page are those of the day they were asked for, by the time
// stamps their programme cells carry.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norvex {

// The programme time of one station column, measured from each cell's start to the next
// cell's start (the column's last cell has no known length and is not measured).
struct ColumnDays {
  int64_t cells = 0;            // cells with a readable time stamp
  int64_t minutes_in_day = 0;   // from the asked day's 05:00 up to the next day's 05:00
  int64_t minutes_outside = 0;  // before the asked day's 05:00, or from the next day's 05:00 on
  // "yyyy/mm/dd" of the broadcast day (05:00 to 05:00) that holds most of the column's time;
  // empty when nothing was measured.
  std::u16string seems_for;
};

// Reads the cells whose ids lie in page[from, to) against target_date ("yyyy/mm/dd"). A cell id
// whose stamp is not a date and time is not counted; an empty census for a target that is not a
// date.
ColumnDays CountColumnDays(std::span<const unsigned char> page, size_t from, size_t to,
                           std::u16string_view target_date);

// True when most of the column's programme time lies outside the asked broadcast day. A column
// of the day has at most the part before 05:00 of the programme then on air and a few cells of
// the next morning outside it; the column of an earlier or a later day, served by a stale cache
// or a site that answers a wrong day with its current page, has nearly all of its time outside.
bool OfAnotherDay(const ColumnDays& column);

struct PageDays {
  int columns = 0;         // station columns with a top and a bottom marker
  int of_another_day = 0;  // of those, the columns of another day
  // The day most of the columns of another day seem to be for.
  std::u16string seems_for;

  bool AllOfAnotherDay() const { return columns > 0 && of_another_day == columns; }
};

// Every station column of the page, read as CountColumnDays reads one.
PageDays CountPageDays(std::span<const unsigned char> page, std::u16string_view target_date);

}  // namespace norvex
