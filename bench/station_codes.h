#pragma once
// The station codes the benches' settings files give the sample site's stations.

#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {

// The codes of stations in page order, each the station's own unless an earlier one has it (the
// made-up stations past 100 share the numbers of the named ones): the settings reader would skip
// a station of a code listed before, and the run would end as one that missed columns.
inline std::vector<std::u16string> DistinctCodes(
    const std::vector<sample::SampleStation>& stations) {
  std::vector<std::u16string> codes;
  std::set<std::u16string> taken;
  for (size_t s = 0; s < stations.size(); ++s) {
    std::u16string code = stations[s].code;
    if (!taken.insert(code).second) {
      code = Decimal(8000 + static_cast<int64_t>(s));
      taken.insert(code);
    }
    codes.push_back(code);
  }
  return codes;
}

}  // namespace norvex
