#include "base/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "base/path_text.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

fs::path PartOf(const fs::path& file) {
  fs::path part = file;
  part += ".tmp";
  return part;
}

TEST(ReplaceFileContents, TheFileHoldsExactlyTheNewBytesAndNothingIsLeftBeside) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string bytes;
    bool stale_part = false;  // a part file left by a run that died
  };
  const Case cases[] = {
      {"a new file", std::nullopt, "xmltv\r\n"},
      {"a longer file made shorter", std::string(4096, 'o'), "short"},
      {"every byte value kept", "old", std::string("\0\r\n\x1A\xFF\x81\x40", 7)},
      {"emptied", "old contents", ""},
      {"over a part file left behind", "old", "new", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "guide.xml";
    if (c.before) WriteFile(file, *c.before);
    if (c.stale_part) WriteFile(PartOf(file), "half of an earlier file");
    EXPECT_FALSE(ReplaceFileContents(file, c.bytes).has_value());
    EXPECT_TRUE(ReadFile(file) == c.bytes) << "the file's bytes differ";
    EXPECT_FALSE(fs::exists(PartOf(file)));
  }
}

TEST(ReplaceFileContents, NamesAreTakenAsText) {
  TempDir dir;
  const fs::path folder = dir.path() / TextToPath(u"録画ガイド");
  fs::create_directory(folder);
  const fs::path file = folder / TextToPath(u"番組表.xml");
  EXPECT_FALSE(ReplaceFileContents(file, "番組").has_value());
  EXPECT_EQ(ReadFile(file), "番組");
}

TEST(ReplaceFileContents, AFolderThatIsNotThereFailsToOpenAndCreatesNothing) {
  TempDir dir;
  const fs::path file = dir / "missing" / "guide.xml";
  const std::optional<ReplaceFailure> failure = ReplaceFileContents(file, "x");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, ReplaceFailure::Step::kOpen);
  EXPECT_EQ(failure->error, ENOENT);
  EXPECT_EQ(failure->reason, std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ReplaceFileContents, AFolderInTheFilesPlaceFailsTheRenameAndStays) {
  TempDir dir;
  const fs::path file = dir / "guide.xml";
  fs::create_directories(file / "inside");
  const std::optional<ReplaceFailure> failure = ReplaceFileContents(file, "x");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, ReplaceFailure::Step::kRename);
  EXPECT_NE(failure->error, 0);
  EXPECT_FALSE(failure->reason.empty());
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_FALSE(fs::exists(PartOf(file)));
}

#if !defined(_WIN32)
// A full disk shows only when the buffered bytes are flushed at the close.
TEST(ReplaceFileContents, AFullDiskFailsTheWriteAndLeavesTheFileAsItWas) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const fs::path file = dir / "guide.xml";
  WriteFile(file, "old contents");
  fs::create_symlink("/dev/full", PartOf(file));
  const std::optional<ReplaceFailure> failure = ReplaceFileContents(file, "new contents");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, ReplaceFailure::Step::kWrite);
  EXPECT_EQ(failure->error, ENOSPC);
  EXPECT_EQ(failure->reason, std::strerror(ENOSPC));
  EXPECT_EQ(ReadFile(file), "old contents");
  EXPECT_FALSE(fs::exists(fs::symlink_status(PartOf(file))));
}
#endif

}  // namespace
}  // namespace norvex
