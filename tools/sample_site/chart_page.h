#pragma once
// The sample guide site: chart pages of a few stations for any requested day, built from one
// programme table so that tests know exactly what a page holds.

#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"

namespace norvex::sample {

// The stations of the page, in column order.
struct SampleStation {
  std::string page_id;  // the 6 characters after "cell-station-top-"
  // The station's title attribute, as the parser logs it (narrowed to code page 932, the
  // apostrophe turned into U+2019).
  std::u16string page_title;
  std::u16string name;  // a name and a four-digit code for the settings file
  std::u16string code;
};

// One programme as the parser turns it into an entry row with an empty conversion table: texts
// narrowed to code page 932, apostrophes turned into U+2019.
struct SampleProgramme {
  std::u16string start;  // "yyyy/mm/dd hh:mm"
  std::u16string end;    // the next cell's start
  std::u16string genre;  // the genre key code
  std::u16string title;
  std::u16string summary;
};

struct ChartOptions {
  // Number of station columns; at most SampleStations().size() use the named stations, the
  // rest get made-up ones.
  int stations = 8;
  // Cells per column, 0 for the day's own programme count (about 20 to 30). The column always
  // ends with a cell at or after 05:00 of the next day.
  int cells = 0;
};

// The named stations (eight of them).
std::vector<SampleStation> SampleStations();
// The stations of a page with these options.
std::vector<SampleStation> StationsOf(const ChartOptions& options = {});

// The programmes that the column of station_index yields for the broadcast day of date, in
// order: every cell before the first cell at or after 05:00 of the next day, except the last
// cell of the column.
std::vector<SampleProgramme> ProgrammesOf(const DateTime& date, int station_index,
                                          const ChartOptions& options = {});

// The number of cells whose genre is not in the genre table (each logs one line when parsed).
int UnknownGenreCells(const DateTime& date, int station_index, const ChartOptions& options = {});

// The chart page (HTML, UTF-8) of the broadcast day that starts at 05:00 of date. The content
// varies with the date and is the same for the same date and options.
std::string MakeChartPage(const DateTime& date, const ChartOptions& options = {});

// Where "strong" begins in the top page.
inline constexpr int kTopPageStrongAt = 18000;

// The top page of the site: more than 20,000 bytes, its only "strong" at kTopPageStrongAt.
std::string MakeTopPage();

// The body for a request target (path and query, as in the request line), or nullopt for 404.
// "/m/chart.action?...&head=yyyymmdd0500&..." gives that day's chart page; "/" the top page.
std::optional<std::string> Serve(const std::string& target);

}  // namespace norvex::sample
