/*
 * Replaces a file by filling a partial file beside it and renaming that over the target, with each
 * system step going through a ReplaceCalls object. ReplaceFileContents is the one-piece case of
 * ReplaceFileWritten, which creates and fills the partial file and leaves sync, close, rename and
 * folder sync to PutReplacementInPlace. The first failure is the one reported, and it keeps the
 * rename from running.
 */
#include "base/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace norvex {

namespace {

namespace fs = std::filesystem;

// Links of links end somewhere within this many steps, or they loop.
constexpr int kMostLinksFollowed = 40;

// Holds the open stream between steps. Write, Sync and Close use out_ unchecked, so Create must
// have succeeded first.
class SystemCalls : public ReplaceCalls {
 public:
  ~SystemCalls() override {
    if (out_ != nullptr) std::fclose(out_);
  }

  int Create(const fs::path& file) override {
    out_ = CreateReplacementFile(file);
    return out_ == nullptr ? errno : 0;
  }

  int Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) return errno;
    // A full disk may show only when the buffered rest is flushed.
    return std::fflush(out_) != 0 ? errno : 0;
  }

  int Sync() override { return SyncFileToDisk(out_); }

  int Close() override {
    const int result = std::fclose(out_);
    // fclose ends the stream even when it reports an error; clearing the pointer keeps the
    // destructor from closing it twice.
    out_ = nullptr;
    return result != 0 ? errno : 0;
  }

  int Rename(const fs::path& from, const fs::path& to) override {
    std::error_code ec;
    fs::rename(from, to, ec);
    // The errno value of the system's error, so that its text reads the same on every system.
    return ec ? ec.default_error_condition().value() : 0;
  }

  void SyncFolder(const fs::path& folder) override { SyncFolderToDisk(folder); }

 private:
  std::FILE* out_ = nullptr;
};

std::string Reason(int error) { return std::generic_category().message(error); }

}  // namespace

std::unique_ptr<ReplaceCalls> SystemReplaceCalls() { return std::make_unique<SystemCalls>(); }

fs::path ReplacedFile(const fs::path& file) {
  fs::path target = file;
  std::error_code ec;
  for (int i = 0; i < kMostLinksFollowed && fs::is_symlink(target, ec); ++i) {
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) break;
    // A relative link counts from the folder that holds it: /a/b leading to c means /a/c.
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

std::optional<ReplaceFailure> ReplaceFileContents(const fs::path& file, std::string_view bytes,
                                                  ReplaceCalls* calls) {
  return ReplaceFileWritten(
      file, [&](const AppendBytes& append) { append(bytes); }, calls);
}

std::optional<ReplaceFailure> PutReplacementInPlace(ReplaceCalls& calls, const fs::path& partial,
                                                    const fs::path& target,
                                                    std::optional<ReplaceFailure> failure) {
  using Step = ReplaceFailure::Step;
  if (!failure) {
    if (const int synced = calls.Sync()) {
      failure = ReplaceFailure{Step::kSync, synced, Reason(synced)};
    }
  }
  // Closes after a failure too, but then keeps the earlier reason. A close error has to be known
  // before the rename, while the earlier file is still in place.
  const int closed = calls.Close();
  if (!failure && closed != 0) failure = ReplaceFailure{Step::kWrite, closed, Reason(closed)};
  if (!failure) {
    if (const int error = calls.Rename(partial, target)) {
      failure = ReplaceFailure{Step::kRename, error, Reason(error)};
    }
  }
  if (failure) {
    std::error_code ec;
    // An error of the removal is dropped so that the caller gets the failure that caused it.
    fs::remove(partial, ec);
    return failure;
  }
  calls.SyncFolder(target.parent_path());
  return std::nullopt;
}

std::optional<ReplaceFailure> ReplaceFileWritten(
    const fs::path& file, const std::function<void(const AppendBytes&)>& write,
    ReplaceCalls* calls) {
  using Step = ReplaceFailure::Step;
  std::unique_ptr<ReplaceCalls> own;
  if (calls == nullptr) {
    own = SystemReplaceCalls();
    calls = own.get();
  }
  // A link's own file is updated: replacing the link would leave that file as it was.
  const fs::path target = ReplacedFile(file);
  fs::path partial = target;
  // Extends the name itself, so guide.db becomes guide.db.tmp in the same folder and the rename
  // stays within one file system.
  partial += ".tmp";
  if (const int error = calls->Create(partial))
    return ReplaceFailure{Step::kOpen, error, Reason(error)};
  std::optional<ReplaceFailure> failure;
  try {
    write([&](std::string_view bytes) {
      // append returns nothing, so write may go on after a failure; this keeps the first reason
      // and writes no piece after a gap.
      if (failure) return;
      if (const int error = calls->Write(bytes)) {
        failure = ReplaceFailure{Step::kWrite, error, Reason(error)};
      }
    });
  } catch (...) {
    calls->Close();
    std::error_code ec;
    fs::remove(partial, ec);
    throw;
  }
  return PutReplacementInPlace(*calls, partial, target, std::move(failure));
}

}  // namespace norvex
