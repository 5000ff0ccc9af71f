#include "tools/sample_site/chart_page.h"

// Placeholder until the sample site lands.
namespace norvex::sample {
std::string MakeChartPage(const DateTime&) { return {}; }
std::string MakeTopPage() { return {}; }
std::optional<std::string> Serve(const std::string&) { return std::nullopt; }
}  // namespace norvex::sample
