// This build's code page 932 converter against the table recorded from glibc's CP932, which the
// Linux build uses; the Windows build runs the same test with its Win32 converter. A difference
// would make the two builds write different bytes for the same page.
// To record the table anew: NORVEX_RECORD_CP932=FILE on a Linux run writes it to FILE.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/platform/common/cp932/cp932_table.h"
#include "tests/support/platform_charset.h"

namespace norvex {
namespace {

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

TEST(Cp932Table, EveryCharacterAndCodeMapsAsRecorded) {
  PlatformCharset charset;
  const std::string actual = testing::Cp932TableText(charset);
  if (const char* record = std::getenv("NORVEX_RECORD_CP932")) {
    std::ofstream(record, std::ios::binary) << actual;
  }
  std::ifstream in(
      std::filesystem::path(NORVEX_SOURCE_DIR) / "tests/platform/common/cp932/cp932.txt",
      std::ios::binary);
  std::ostringstream recorded;
  recorded << in.rdbuf();
  ASSERT_FALSE(recorded.str().empty()) << "tests/platform/common/cp932/cp932.txt cannot be read";
  if (actual == recorded.str()) return;
  // The lines that differ, rather than two texts of thousands of lines.
  const std::set<std::string> a = Lines(actual);
  const std::set<std::string> r = Lines(recorded.str());
  int shown = 0;
  for (const std::string& line : r) {
    if (!a.contains(line) && shown++ < 30) ADD_FAILURE() << "recorded only: " << line;
  }
  for (const std::string& line : a) {
    if (!r.contains(line) && shown++ < 60) ADD_FAILURE() << "this converter only: " << line;
  }
  FAIL() << "the converter's table differs from the recorded one";
}

}  // namespace
}  // namespace norvex
