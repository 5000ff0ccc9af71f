#pragma once
// The grabber's days: a day is a broadcast day of the guide site, from 05:00 to 05:00, and a
// programme belongs to the day in which it starts, so that adjacent days never share one.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "guidedb/xmltv_export.h"

namespace norvex::grabber {

// The site has today (day 0) and the next seven days.
inline constexpr int kLastSiteDay = 7;

struct DayPick {
  int first = 0;     // days from today
  int last = -1;     // below first when no asked day is on the site
  int left_out = 0;  // asked days past the site's last day
  bool empty() const { return last < first; }
};

// The days of --offset and --days that the site has, and how many asked ones it has not.
DayPick PickDays(int offset, std::optional<int> days);

// The starts from 05:00 of the date `day` days after now's up to 05:00 of the next date.
XmltvStartSpan BroadcastDay(const DateTime& now, int day);

// For each of days, whether the XMLTV document (of any grabber) has a programme that starts in
// it. A start is taken from its own offset (UTC without one, as XMLTV has it) into time_zone
// ("+0900"; Japan's when it is no offset); one that does not read counts for no day.
std::vector<bool> DaysWithProgrammes(std::string_view document,
                                     const std::vector<XmltvStartSpan>& days,
                                     std::string_view time_zone);

}  // namespace norvex::grabber
