/*
 * Runs the XMLTV command-line tools through the shell, gathering exit status and output in a
 * ToolRun that SortFindsNoOverlap then searches for the sorter's warnings.
 */
#include "tests/support/xmltv_tools.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace norvex::testing {

namespace {

namespace fs = std::filesystem;

// The file name in single quotes for the shell.
std::string Quoted(const fs::path& file) {
  std::string quoted = "'";
  for (char c : file.string()) {
    if (c == '\'') {
      // Single quotes allow no escape inside, so the quote is closed, an escaped one added and a
      // new one opened: it's.xml becomes 'it'\''s.xml'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

ToolRun Run(const std::string& command) {
  ToolRun run;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    run.output.append(buffer.data(), got);
  }
  const int status = pclose(pipe);
  // A tool ended by a signal has no exit status and keeps the -1.
  if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace

ToolRun ValidateXmltv(const fs::path& file) {
  return Run("XMLTV_SUPPLEMENT=/usr/share/xmltv tv_validate_file " + Quoted(file));
}

ToolRun SortXmltv(const fs::path& file) {
  return Run("tv_sort --output /dev/null " + Quoted(file));
}

bool SortFindsNoOverlap(const ToolRun& run) {
  return run.status == 0 && run.output.find("overlapping") == std::string::npos &&
         run.output.find("stops before it starts") == std::string::npos;
}

}  // namespace norvex::testing
