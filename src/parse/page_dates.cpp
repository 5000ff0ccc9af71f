#include "parse/page_dates.h"

#include <algorithm>

namespace norvex {

namespace {

constexpr std::string_view kCellId = "id=\"cell-";
// A station id is six characters; in a cell id the time stamp follows it.
constexpr size_t kStationIdLength = 6;
constexpr size_t kStampDigits = 12;
// The long form of a cell id puts one letter before the stamp and "-" after it.
constexpr size_t kLongFormDash = 13;
constexpr std::string_view kBroadcastDayStart = "0500";

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "yyyymmdd" of a "yyyy/mm/dd" date, empty when it is not one.
std::string CompactDate(std::u16string_view date) {
  if (date.size() != 10 || date[4] != u'/' || date[7] != u'/') return {};
  std::string out;
  for (char16_t c : date) {
    if (c == u'/') continue;
    if (c < u'0' || c > u'9') return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

CellDateCensus CountCellDates(std::span<const unsigned char> page,
                              std::u16string_view target_date) {
  CellDateCensus census;
  const std::string target = CompactDate(target_date);
  if (target.empty()) return census;
  const std::string day_start = target + std::string(kBroadcastDayStart);
  const std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
  for (size_t at = bytes.find(kCellId); at != std::string_view::npos;
       at = bytes.find(kCellId, at + 1)) {
    std::string_view stamp = bytes.substr(at + kCellId.size());
    if (stamp.size() < kStationIdLength) break;
    stamp.remove_prefix(kStationIdLength);
    if (stamp.size() > kLongFormDash && stamp[kLongFormDash] == '-') stamp.remove_prefix(1);
    if (stamp.size() < kStampDigits) continue;
    stamp = stamp.substr(0, kStampDigits);
    if (!AllDigits(stamp)) continue;
    // The parser stops at a cell from 05:00 of a later date.
    const std::string_view date = stamp.substr(0, 8);
    if (stamp.substr(8) >= kBroadcastDayStart && date > target) continue;
    ++census.cells;
    if (stamp < day_start) ++census.before;
    if (census.earliest.empty() || stamp < census.earliest) census.earliest = std::string(stamp);
  }
  return census;
}

bool MostlyOfAnotherDay(const CellDateCensus& census) { return census.before * 2 > census.cells; }

}  // namespace norvex
