#pragma once
// A week of station days to write, for the tests of both builds.

#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "guidedb/store_station.h"

namespace norvex::testing {

// A week of days from start (the first one purging what lies before it), each with the
// stations' programmes (two an hour apart each), as the batch hands them to WriteStationDays.
// title_mark goes into every title, so that a second import shows.
inline std::vector<std::vector<StationDay>> StationWeek(const DateTime& start,
                                                        const std::vector<std::u16string>& codes,
                                                        const std::u16string& title_mark) {
  std::vector<std::vector<StationDay>> week;
  for (int d = 0; d < 7; ++d) {
    const DateTime date = AddDays(start, d);
    std::vector<StationDay>& days = week.emplace_back();
    for (const std::u16string& code : codes) {
      StationDay day;
      day.code = code;
      day.name = u"局" + code;
      day.target_date = date;
      if (d == 0) day.purge_before = date;
      for (int p = 0; p < 2; ++p) {
        const DateTime begins = AddSeconds(date, (5 + p) * 3600);
        const std::u16string start_text = FormatDateMinute(begins);
        int64_t number = 0;
        for (char16_t c : code) number = number * 10 + (c - u'0');
        day.events.push_back({code, *EventCode(start_text, number), std::u16string(u"000000000000"),
                              date, begins, AddSeconds(begins, 3600), title_mark + start_text,
                              Null{}, std::u16string(u"L1")});
      }
      day.result.rows = 2;
      days.push_back(std::move(day));
    }
  }
  return week;
}

}  // namespace norvex::testing
