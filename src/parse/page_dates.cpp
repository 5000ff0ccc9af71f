#include "parse/page_dates.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/datetime.h"
#include "parse/page_search.h"

namespace norvex {

namespace {

constexpr std::string_view kCellId = "id=\"cell-";
constexpr std::string_view kColumnTop = "cell-station-top-";
constexpr std::string_view kColumnBottom = "cell-station-bottom-";
// A station id is six characters; in a cell id the time stamp follows it.
constexpr size_t kStationIdLength = 6;
constexpr size_t kStampDigits = 12;
// The long form of a cell id puts one letter before the stamp and "-" after it.
constexpr size_t kLongFormDash = 13;

constexpr int64_t kMinutesPerDay = 24 * 60;
constexpr int64_t kDayStartMinute = 5 * 60;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Minutes since 1970-01-01 00:00 of twelve digits "yyyymmddhhmm" that name a real time.
std::optional<int64_t> StampMinutes(std::string_view stamp) {
  if (stamp.size() < kStampDigits) return std::nullopt;
  int digits[kStampDigits];
  for (size_t i = 0; i < kStampDigits; ++i) {
    if (stamp[i] < '0' || stamp[i] > '9') return std::nullopt;
    digits[i] = stamp[i] - '0';
  }
  auto number = [&](size_t from, size_t count) {
    int n = 0;
    for (size_t i = from; i < from + count; ++i) n = n * 10 + digits[i];
    return n;
  };
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const int hour = number(8, 2), minute = number(10, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * kMinutesPerDay + hour * 60 + minute;
}

// The minute of 05:00 of a "yyyy/mm/dd" date.
std::optional<int64_t> DayStartMinutes(std::u16string_view date) {
  const std::optional<DateTime> t = ParseDateText(date);
  if (!t || date.size() != 10) return std::nullopt;
  return DaysFromCivil(t->year, t->month, t->day) * kMinutesPerDay + kDayStartMinute;
}

// "yyyy/mm/dd" of the broadcast day whose 05:00 is day_start minutes.
std::u16string DateOfDayStart(int64_t day_start) {
  return FormatDate(FromSerialSeconds((day_start - kDayStartMinute) * 60));
}

// The start of the cell whose id needle ends at stamp_at, if it carries a readable stamp.
std::optional<int64_t> CellStart(std::string_view bytes, size_t stamp_at) {
  std::string_view stamp = bytes.substr(stamp_at);
  if (stamp.size() < kStationIdLength) return std::nullopt;
  stamp.remove_prefix(kStationIdLength);
  if (stamp.size() > kLongFormDash && stamp[kLongFormDash] == '-') stamp.remove_prefix(1);
  return StampMinutes(stamp);
}

// One programme's length at most: a damaged stamp far off must not outweigh a whole day.
constexpr int64_t kLongestMeasured = kMinutesPerDay;

}  // namespace

ColumnDays CountColumnDays(std::span<const unsigned char> page, size_t from, size_t to,
                           std::u16string_view target_date) {
  ColumnDays census;
  const std::optional<int64_t> day_start = DayStartMinutes(target_date);
  if (!day_start) return census;
  const int64_t day_end = *day_start + kMinutesPerDay;
  const std::string_view all(reinterpret_cast<const char*>(page.data()), page.size());
  to = std::min(to, all.size());
  if (from >= to) return census;
  const std::string_view bytes = all.substr(0, to);

  // Programme time per broadcast day, by the 05:00 that starts it.
  std::map<int64_t, int64_t> per_day;
  std::optional<int64_t> previous;
  for (size_t at = FindInBytes(bytes, kCellId, from); at != std::string_view::npos;
       at = FindInBytes(bytes, kCellId, at + 1)) {
    const std::optional<int64_t> start = CellStart(bytes, at + kCellId.size());
    if (!start) continue;
    ++census.cells;
    if (previous && *start > *previous) {
      const int64_t begin = *previous;
      const int64_t end = std::min(*start, begin + kLongestMeasured);
      const int64_t inside =
          std::max<int64_t>(0, std::min(end, day_end) - std::max(begin, *day_start));
      census.minutes_in_day += inside;
      census.minutes_outside += (end - begin) - inside;
      // Said for the broadcast day that holds most of it; a programme across 05:00 counts in
      // both days.
      for (int64_t from_minute = begin; from_minute < end;) {
        const int64_t owner =
            FloorDiv(from_minute - kDayStartMinute, kMinutesPerDay) * kMinutesPerDay +
            kDayStartMinute;
        const int64_t piece_end = std::min(end, owner + kMinutesPerDay);
        per_day[owner] += piece_end - from_minute;
        from_minute = piece_end;
      }
    }
    previous = start;
  }
  const auto most =
      std::max_element(per_day.begin(), per_day.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most != per_day.end()) census.seems_for = DateOfDayStart(most->first);
  return census;
}

bool OfAnotherDay(const ColumnDays& column) {
  return column.minutes_outside > column.minutes_in_day;
}

PageDays CountPageDays(std::span<const unsigned char> page, std::u16string_view target_date) {
  PageDays census;
  const std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
  std::map<std::u16string, int> seems_for;
  for (size_t top = FindInBytes(bytes, kColumnTop); top != std::string_view::npos;) {
    const size_t bottom = FindInBytes(bytes, kColumnBottom, top + kColumnTop.size());
    if (bottom == std::string_view::npos) break;
    ++census.columns;
    const ColumnDays column = CountColumnDays(page, top, bottom, target_date);
    if (OfAnotherDay(column)) {
      ++census.of_another_day;
      ++seems_for[column.seems_for];
    }
    top = FindInBytes(bytes, kColumnTop, bottom + kColumnBottom.size());
  }
  const auto most =
      std::max_element(seems_for.begin(), seems_for.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most != seems_for.end()) census.seems_for = most->first;
  return census;
}

}  // namespace norvex
