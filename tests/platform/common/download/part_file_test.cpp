// The part file of a download: the target is replaced only by a whole transfer, and the part file
// never stays behind.

#include "platform/common/download/part_file.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int32_t kRenameError = 77;

TEST(DownloadThroughPartFile, ReplacesTheTargetOnlyAfterAWholeTransfer) {
  const struct {
    const char* name;
    bool writes_part;
    int32_t transfer_result;
    bool target_is_folder;  // a folder with a file in it: the rename fails
    int32_t expected;
    const char* target_after;  // nullptr: the folder is still there
  } cases[] = {
      {"whole", true, 0, false, 0, "new"},
      {"failed after writing", true, 404, false, 404, "old"},
      {"failed before writing", false, 7, false, 7, "old"},
      {"whole but nothing to rename", false, 0, false, kRenameError, "old"},
      {"rename refused", true, 0, true, kRenameError, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "stp1.htm";
    if (c.target_is_folder) {
      fs::create_directory(file);
      WriteFile(file / "inside", "x");
    } else {
      WriteFile(file, "old");
    }
    fs::path seen;
    const int32_t result = DownloadThroughPartFile(file, kRenameError, [&](const fs::path& part) {
      seen = part;
      if (c.writes_part) WriteFile(part, "new");
      return c.transfer_result;
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(seen, dir.path() / "stp1.htm.part");
    EXPECT_FALSE(fs::exists(seen));
    if (c.target_after != nullptr) {
      EXPECT_EQ(ReadFile(file), c.target_after);
    } else {
      EXPECT_TRUE(fs::is_directory(file));
    }
  }
}

}  // namespace
}  // namespace norvex
