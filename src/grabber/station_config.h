#pragma once
// The grabber's settings file: the site's stations in column order, each taken with a station
// code of its own or left out, written as norvex.ini's station lines.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "parse/page_search.h"

namespace norvex::grabber {

// A station column of the chart page.
struct PageStation {
  std::u16string page_id;  // the 6 characters after "cell-station-top-"
  std::u16string title;
};

// The code of a station line that the import leaves out, while its column keeps the columns
// after it in their places.
inline constexpr const char16_t* kLeftOutCode = kLeftOutStationCode;

struct ConfiguredStation {
  PageStation page;
  std::u16string code;  // four decimal digits
  bool taken = true;
};

// Every station column of the page, in page order. Control characters of the page become "?",
// blanks in an id "_".
std::vector<PageStation> PageStations(const PageContext& page);

// The page ids and codes that a settings file's station lines name (after the TAB of each, as
// written by ConfigText), so that a station keeps its code when the site adds or drops others.
std::map<std::u16string, std::u16string> KnownCodes(std::u16string_view config_text);

// A code for every station: its known one, else the last four characters of its page id when
// they are digits and free, else the lowest free code from 0001.
std::vector<std::u16string> AssignCodes(const std::vector<PageStation>& stations,
                                        const std::map<std::u16string, std::u16string>& known);

// The settings file's text (lines ended by CR LF, before the conversion to code page 932):
// site=, the station lines up to the last station taken, then kept_lines as they are.
std::u16string ConfigText(std::string_view site, const std::vector<ConfiguredStation>& stations,
                          const std::vector<std::u16string>& kept_lines);

// The page ids of the stations an earlier settings file leaves out (its "----" lines), whose
// question a later --configure answers "no" by default.
std::set<std::u16string> LeftOutPageIds(std::u16string_view config_text);

// The lines of an earlier settings file that a new one keeps: all but site= and station lines.
std::vector<std::u16string> KeptLines(std::u16string_view config_text);

}  // namespace norvex::grabber
