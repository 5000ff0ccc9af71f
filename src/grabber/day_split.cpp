/*
 * Works out which days the site can give for an offset and a count, and turns one day into its
 * span of seconds.
 */
#include "grabber/day_split.h"

#include <algorithm>

namespace norvex::grabber {

namespace {

constexpr int64_t kDaySeconds = 24 * 60 * 60;
constexpr int64_t kDayStartSeconds = 5 * 60 * 60;

}  // namespace

DayPick PickDays(int offset, std::optional<int> days) {
  DayPick pick;
  pick.first = offset;
  // With offset 6 and 5 days, asked_last is 10, last is cut to 7, and days 8 to 10 give left_out
  // 3.
  const int asked_last = days ? offset + *days - 1 : std::max(offset, kLastSiteDay);
  pick.last = std::min(asked_last, kLastSiteDay);
  const int first_missing = std::max(offset, kLastSiteDay + 1);
  // Without --days only the site's own days are asked.
  if (days) pick.left_out = std::max(0, asked_last - first_missing + 1);
  return pick;
}

XmltvStartSpan BroadcastDay(const DateTime& now, int day) {
  const int64_t midnight = DaysFromCivil(now.year, now.month, now.day) * kDaySeconds;
  const int64_t from = midnight + day * kDaySeconds + kDayStartSeconds;
  return {from, from + kDaySeconds};
}

}  // namespace norvex::grabber
