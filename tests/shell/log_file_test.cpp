// The log file written as the run goes: whatever step fails, the end gives the whole log or a
// failure with its reason, the earlier log stays whole, and no temporary file is left behind.

#include "shell/log_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "platform/common/headless/headless_window.h"
#include "tests/support/platform_charset.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using Step = ReplaceFailure::Step;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The system's calls, with the n-th call of one kind (every one for n = 0) giving ENOSPC.
class FailingCalls : public ReplaceCalls {
 public:
  FailingCalls(std::string kind, int n) : kind_(std::move(kind)), n_(n) {}

  int Create(const fs::path& file) override {
    return Fails("create") ? ENOSPC : system_->Create(file);
  }
  int Write(std::string_view bytes) override {
    return Fails("write") ? ENOSPC : system_->Write(bytes);
  }
  int Sync() override { return Fails("sync") ? ENOSPC : system_->Sync(); }
  int Close() override { return system_->Close(); }
  int Rename(const fs::path& from, const fs::path& to) override {
    return Fails("rename") ? ENOSPC : system_->Rename(from, to);
  }
  void SyncFolder(const fs::path& folder) override { system_->SyncFolder(folder); }

 private:
  bool Fails(const std::string& kind) {
    const int count = ++counts_[kind];
    return kind == kind_ && (n_ == 0 || count == n_);
  }
  std::string kind_;
  int n_;
  std::map<std::string, int> counts_;
  std::unique_ptr<ReplaceCalls> system_ = SystemReplaceCalls();
};

TEST(LogFile, AFailureOfTheRunningFileFallsBackToTheWholeLogAndNothingIsLeftBehind) {
  const struct {
    const char* what;
    const char* kind;
    int n;
    std::optional<Step> failure;  // nullopt: the whole log is in place
  } cases[] = {
      {"nothing fails", "", 0, std::nullopt},
      {"the running file cannot be made", "create", 1, std::nullopt},
      {"the disk fills during the run", "write", 2, std::nullopt},
      {"the disk fills at the end", "write", 3, std::nullopt},
      {"no file can be made at all", "create", 0, Step::kOpen},
      {"the file does not reach the disk", "sync", 0, Step::kSync},
      {"the file cannot take the log's name", "rename", 0, Step::kRename},
  };
  PlatformCharset charset;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "norvex3log.txt";
    WriteFile(file, "earlier\r\n");
    FailingCalls calls(c.kind, c.n);
    HeadlessWindow window;
    LogFile log(charset, file, &calls);
    log.Open();
    window.AddItem(Control::List1, u"一行目");
    log.Append(window);
    window.AddItem(Control::List1, u"二行目");
    log.Append(window);
    window.AddItem(Control::List1, u"改行\rのある行");
    const std::optional<ReplaceFailure> failure = log.Finish(window);
    EXPECT_EQ(failure ? std::optional<Step>(failure->step) : std::nullopt, c.failure);
    if (failure) {
      EXPECT_EQ(failure->error, ENOSPC);
      EXPECT_EQ(ReadFile(file), "earlier\r\n");
    } else {
      EXPECT_EQ(ReadFile(file), charset.Utf8ToSJis("一行目\r\n二行目\r\n改行?のある行\r\n"));
    }
    EXPECT_FALSE(fs::exists(dir / "norvex3log.txt.tmp"));
  }
}

}  // namespace
}  // namespace norvex
