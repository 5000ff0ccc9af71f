#pragma once
// The sample guide site: chart pages of a few stations for any requested day, built from one
// programme table so that tests know exactly what a page holds.

#include <optional>
#include <string>

#include "base/datetime.h"

namespace norvex::sample {

// The chart page of the broadcast day that starts at 05:00 of date.
std::string MakeChartPage(const DateTime& date);

// The top page of the site.
std::string MakeTopPage();

// The body for a request target (path and query, as in the request line), or nullopt for 404.
// "/m/chart.action?...&head=yyyymmdd0500&..." gives that day's chart page; "/" the top page.
std::optional<std::string> Serve(const std::string& target);

}  // namespace norvex::sample
