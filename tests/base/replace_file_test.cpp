/*
 * Checks that a file's contents are replaced through a temporary file beside it, which takes the
 * real name only once it is written, synced and closed. A recording layer over the system's calls
 * logs the order of the steps and can fail one of them, so the tests can see that a failure leaves
 * the earlier file whole and no temporary file behind. Other tests use real links, folders and a
 * full device. Each case works in its own temporary folder, and an empty optional from the
 * replacing functions means success.
 */
#include "base/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The suffix is added to the whole name, so guide.xml gives guide.xml.tmp; replacing the extension
// would give guide.tmp instead.
fs::path PartOf(const fs::path& file) {
  fs::path part = file;
  part += ".tmp";
  return part;
}

// The system's calls, each one recorded, and one of them failed on request.
class RecordedCalls : public ReplaceCalls {
 public:
  // Steps in the order they were asked for, a failed one included, with file names but no folders.
  std::vector<std::string> steps;
  // Matched as a prefix, so "rename" catches "rename a b" whatever the names are.
  std::string fail;       // the step that gives EIO instead of running
  fs::path open_instead;  // opened by Create in place of the temporary file when set
  bool sync_ran = false;

  int Create(const fs::path& file) override {
    // The log keeps the name that was asked for, even when another file is opened in its place.
    return Run("create " + Name(file),
               [&] { return system_->Create(open_instead.empty() ? file : open_instead); });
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
    // The real close has already run, so a requested fault cannot leave the file open while the
    // caller goes on to remove it.
    return Run("close", [&] { return closed; });
  }
  int Rename(const fs::path& from, const fs::path& to) override {
    return Run("rename " + Name(from) + " " + Name(to), [&] { return system_->Rename(from, to); });
  }
  void SyncFolder(const fs::path& folder) override {
    // Logged directly and not through Run: this step gives no answer, so failing "sync" leaves it
    // alone.
    steps.push_back("sync folder " + Name(folder));
    system_->SyncFolder(folder);
  }

 private:
  // Only the last part of the path, since the temporary folder's own path would make the expected
  // steps hard to spell out.
  static std::string Name(const fs::path& path) { return path.filename().string(); }
  template <typename Call>
  int Run(const std::string& step, Call call) {
    steps.push_back(step);
    // Every string starts with the empty one, so without the second test an unset fault would fail
    // every step.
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
  // The order is the point. Syncing before the rename keeps the name from leading to bytes that
  // are not yet on the disk, and syncing the folder afterwards makes the rename itself last.
  EXPECT_EQ(calls.steps,
            (std::vector<std::string>{"create guide.xml.tmp", "write", "sync", "close",
                                      "rename guide.xml.tmp guide.xml",
                                      "sync folder " + dir.path().filename().string()}));
}

// The end of a file written elsewhere (the log, as the run goes): after an earlier failure the
// file is only closed and removed, and that failure is the answer.
TEST(PutReplacementInPlace, EndsAWrittenFileOrGivesUpAfterAnEarlierFailure) {
  using Step = ReplaceFailure::Step;
  struct Case {
    const char* what;
    std::optional<ReplaceFailure> earlier;
    const char* file_after;
    std::vector<std::string> steps_after_write;
  };
  const Case cases[] = {
      {"written whole", std::nullopt, "new", {"sync", "close", "rename log.txt.tmp log.txt"}},
      {"a write failed", ReplaceFailure{Step::kWrite, ENOSPC, "full"}, "earlier", {"close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "log.txt";
    WriteFile(file, "earlier");
    RecordedCalls calls;
    // The function under test takes over once the writing has ended, so the test opens and writes
    // the temporary file itself, through the same object that will close it.
    ASSERT_EQ(calls.Create(PartOf(file)), 0);
    ASSERT_EQ(calls.Write("new"), 0);
    const std::optional<ReplaceFailure> failure =
        PutReplacementInPlace(calls, PartOf(file), file, c.earlier);
    EXPECT_EQ(failure.has_value(), c.earlier.has_value());
    if (failure && c.earlier) {
      EXPECT_EQ(failure->step, c.earlier->step);
      EXPECT_EQ(failure->error, c.earlier->error);
      EXPECT_EQ(failure->reason, c.earlier->reason);
    }
    std::vector<std::string> expected = {"create log.txt.tmp", "write"};
    expected.insert(expected.end(), c.steps_after_write.begin(), c.steps_after_write.end());
    // Added here because the folder's name is known only once the case has its own TempDir, and
    // only for success: after an earlier failure nothing is renamed.
    if (!c.earlier) expected.push_back("sync folder " + dir.path().filename().string());
    EXPECT_EQ(calls.steps, expected);
    EXPECT_EQ(ReadFile(file), c.file_after);
    EXPECT_FALSE(fs::exists(PartOf(file)));
  }
}

TEST(ReplaceFileContents, AFailedStepKeepsTheEarlierFileAndLeavesNoTemporaryOne) {
  using Step = ReplaceFailure::Step;
  struct Case {
    const char* fail;
    Step step;
  };
  // A failed close counts as a failed write, because bytes still buffered may reach the disk only
  // then.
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
    // rfind with position 0 gives 0 only when the text starts with "sync folder", so this says
    // that the last step was something else.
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
    // The text stored in the link, which is not always the final file: in the chained case it is
    // middle.xml, which in turn leads to real/guide.xml.
    fs::path first_hop = real;
    if (c.chained) {
      fs::create_symlink("real/guide.xml", dir / "middle.xml");
      first_hop = "middle.xml";
    } else if (c.relative) {
      first_hop = "real/guide.xml";
    }
    // A relative target counts from the link's own folder, not from the working directory, so
    // resolving it must start there.
    fs::create_symlink(first_hop, link);
    EXPECT_EQ(ReplacedFile(link), c.chained || c.relative ? dir / "real/guide.xml" : real);
    EXPECT_FALSE(ReplaceFileContents(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    // read_symlink goes one hop only, so this compares the link's stored text and shows that the
    // link was not made anew.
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
  // Opening the temporary name in the ordinary way would follow this link and overwrite the
  // database. The replacement must fail at the open instead, unlike with a plain leftover file,
  // which it writes over.
  fs::create_symlink(dir / "mAgicTV5.mdb", dir / "guide.xml.tmp");
  const auto failure = ReplaceFileContents(file, "new");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, ReplaceFailure::Step::kOpen);
  EXPECT_EQ(ReadFile(dir / "mAgicTV5.mdb"), "the guide database");
  EXPECT_EQ(ReadFile(file), "earlier");
}
#endif

TEST(ReplaceFileContents, TheFileHoldsExactlyTheNewBytesAndNothingIsLeftBeside) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string bytes;
    bool stale_part = false;  // a part file left by a run that died
  };
  // The byte case gives its length, 7, because its leading zero would otherwise end the string at
  // once. It also holds a line break and 0x1A, which text mode on Windows would alter or take as
  // the end. The 4096-byte case would show an old tail left after "short".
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
  // The failure must not be avoided by making the folder that is missing.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ReplaceFileContents, AFolderInTheFilesPlaceFailsTheRenameAndStays) {
  TempDir dir;
  const fs::path file = dir / "guide.xml";
  // Makes guide.xml itself a folder with something in it, so the temporary file can be written
  // beside it and only the rename fails.
  fs::create_directories(file / "inside");
  const std::optional<ReplaceFailure> failure = ReplaceFileContents(file, "x");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, ReplaceFailure::Step::kRename);
  // No particular error is expected here, unlike in the missing folder's test, as systems differ
  // in what they report.
  EXPECT_NE(failure->error, 0);
  EXPECT_FALSE(failure->reason.empty());
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_FALSE(fs::exists(PartOf(file)));
}

#if !defined(_WIN32)
// A full disk may show only when the buffered bytes are flushed.
TEST(ReplaceFileContents, AFullDiskFailsTheWriteAndLeavesTheFileAsItWas) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const fs::path file = dir / "guide.xml";
  WriteFile(file, "old contents");
  // The temporary file is the full device itself: a link planted under its name is not followed.
  RecordedCalls calls;
  // This device opens normally and refuses written bytes with ENOSPC, so the fault comes from the
  // system and not from the recorder.
  calls.open_instead = "/dev/full";
  const std::optional<ReplaceFailure> failure = ReplaceFileContents(file, "new contents", &calls);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, ReplaceFailure::Step::kWrite);
  EXPECT_EQ(failure->error, ENOSPC);
  EXPECT_EQ(failure->reason, std::strerror(ENOSPC));
  EXPECT_EQ(ReadFile(file), "old contents");
  // symlink_status looks at the name itself, so even a link that leads nowhere would count as left
  // behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(PartOf(file))));
}
#endif

}  // namespace
}  // namespace norvex
