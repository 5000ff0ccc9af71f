#include "base/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The system's calls, each one recorded, and one of them failed on request.
class RecordedCalls : public ReplaceCalls {
 public:
  std::vector<std::string> steps;
  std::string fail;  // the step that gives EIO instead of running
  bool sync_ran = false;

  int Create(const fs::path& file) override {
    return Run("create " + Name(file), [&] { return system_->Create(file); });
  }
  int Write(std::string_view bytes) override {
    return Run("write", [&] { return system_->Write(bytes); });
  }
  int Sync() override {
    return Run("sync", [&] { return system_->Sync(); });
  }
  int Close() override {
    // The file is closed whatever the step said; only the answer is the fault's.
    const int closed = system_->Close();
    return Run("close", [&] { return closed; });
  }
  int Rename(const fs::path& from, const fs::path& to) override {
    return Run("rename " + Name(from) + " " + Name(to), [&] { return system_->Rename(from, to); });
  }
  void SyncFolder(const fs::path& folder) override {
    steps.push_back("sync folder " + Name(folder));
    system_->SyncFolder(folder);
  }

 private:
  static std::string Name(const fs::path& path) { return path.filename().string(); }
  template <typename Call>
  int Run(const std::string& step, Call call) {
    steps.push_back(step);
    if (step.starts_with(fail) && !fail.empty()) return EIO;
    return call();
  }
  std::unique_ptr<ReplaceCalls> system_ = SystemReplaceCalls();
};

TEST(ReplaceFileContents, TheNewFileIsOnTheDiskBeforeItsNameAndItsNameAfter) {
  TempDir dir;
  const fs::path file = dir / "guide.xml";
  WriteFile(file, "earlier");
  RecordedCalls calls;
  EXPECT_FALSE(ReplaceFileContents(file, "new", &calls));
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(calls.steps,
            (std::vector<std::string>{"create guide.xml.tmp", "write", "sync", "close",
                                      "rename guide.xml.tmp guide.xml",
                                      "sync folder " + dir.path().filename().string()}));
}

TEST(ReplaceFileContents, AFailedStepKeepsTheEarlierFileAndLeavesNoTemporaryOne) {
  using Step = ReplaceFailure::Step;
  struct Case {
    const char* fail;
    Step step;
  };
  for (const Case& c :
       {Case{"create", Step::kOpen}, Case{"write", Step::kWrite}, Case{"sync", Step::kSync},
        Case{"close", Step::kWrite}, Case{"rename", Step::kRename}}) {
    SCOPED_TRACE(c.fail);
    TempDir dir;
    const fs::path file = dir / "norvex3log.txt";
    WriteFile(file, "earlier");
    RecordedCalls calls;
    calls.fail = c.fail;
    const auto failure = ReplaceFileContents(file, "new", &calls);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, c.step);
    EXPECT_EQ(failure->error, EIO);
    EXPECT_FALSE(failure->reason.empty());
    EXPECT_EQ(ReadFile(file), "earlier");
    EXPECT_FALSE(fs::exists(dir / "norvex3log.txt.tmp"));
    EXPECT_NE(calls.steps.back().rfind("sync folder", 0), 0u) << "nothing was put in place";
  }
}

#if !defined(_WIN32)
TEST(ReplaceFileContents, ALinkedFileIsUpdatedWhereTheLinkLeadsAndTheLinkStays) {
  struct Case {
    const char* what;
    bool relative;
    bool chained;
    bool dangling;
  };
  for (const Case& c :
       {Case{"absolute link", false, false, false}, Case{"relative link", true, false, false},
        Case{"link to a link", true, true, false},
        Case{"link to a file not made yet", false, false, true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir / "real");
    const fs::path real = dir / "real" / "guide.xml";
    if (!c.dangling) WriteFile(real, "earlier");
    const fs::path link = dir / "guide.xml";
    fs::path first_hop = real;
    if (c.chained) {
      fs::create_symlink("real/guide.xml", dir / "middle.xml");
      first_hop = "middle.xml";
    } else if (c.relative) {
      first_hop = "real/guide.xml";
    }
    fs::create_symlink(first_hop, link);
    EXPECT_EQ(ReplacedFile(link), c.chained || c.relative ? dir / "real/guide.xml" : real);
    EXPECT_FALSE(ReplaceFileContents(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), first_hop);
    EXPECT_EQ(ReadFile(real), "new");
    EXPECT_FALSE(fs::exists(dir / "real" / "guide.xml.tmp"));
  }
}

TEST(ReplaceFileContents, ALinkUnderTheTemporaryNameIsNotWrittenThrough) {
  TempDir dir;
  const fs::path file = dir / "guide.xml";
  WriteFile(file, "earlier");
  WriteFile(dir / "mAgicTV5.mdb", "the guide database");
  fs::create_symlink(dir / "mAgicTV5.mdb", dir / "guide.xml.tmp");
  const auto failure = ReplaceFileContents(file, "new");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, ReplaceFailure::Step::kOpen);
  EXPECT_EQ(ReadFile(dir / "mAgicTV5.mdb"), "the guide database");
  EXPECT_EQ(ReadFile(file), "earlier");
}
#endif

}  // namespace
}  // namespace norvex
