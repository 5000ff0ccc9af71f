#pragma once
// Debian's XMLTV tools (xmltv-util) run on an exported file: the validator and the sorter,
// whose warnings tell overlapping programmes.

#include <filesystem>
#include <string>

namespace norvex::testing {

struct ToolRun {
  int status = -1;     // exit status, -1 when the tool did not run to an end
  std::string output;  // standard output and standard error together
};

// tv_validate_file with the packaged DTD (XMLTV_SUPPLEMENT), so that it fetches nothing.
ToolRun ValidateXmltv(const std::filesystem::path& file);

// tv_sort; its output names programmes that overlap the next one of their channel or stop
// before they start.
ToolRun SortXmltv(const std::filesystem::path& file);

// True when a run of SortXmltv reports neither kind of fault.
bool SortFindsNoOverlap(const ToolRun& run);

}  // namespace norvex::testing
