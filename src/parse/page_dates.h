#pragma once
// Whether a chart page is the page of the day it was asked for, by the dates its cells carry.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norvex {

struct CellDateCensus {
  // The cells that the parser would take for the day: every dated cell but those of a later
  // broadcast day.
  int64_t cells = 0;
  int64_t before = 0;    // of those, the cells dated before the day's 05:00
  std::string earliest;  // the earliest of those cells' time stamps, "yyyymmddhhmm"
};

// Reads the time stamp of every programme cell id of the page against target_date
// ("yyyy/mm/dd"). A cell id whose stamp is not twelve digits is not counted.
CellDateCensus CountCellDates(std::span<const unsigned char> page, std::u16string_view target_date);

// True when more than half of the cells the day would take start before the day. A page of the
// day has at most one such cell per station (the programme running at 05:00); the page of an
// earlier day, served again by a stale cache, has nearly all of them.
bool MostlyOfAnotherDay(const CellDateCensus& census);

}  // namespace norvex
