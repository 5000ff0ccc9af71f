#pragma once
// Writing a whole file so that a reader sees the earlier file or the new one, never half of one,
// and so that the new one is on the disk once it is in place.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvex {

struct ReplaceFailure {
  enum class Step { kOpen, kWrite, kSync, kRename };
  Step step;
  int error;           // errno of the failed step, 0 when the system gave none
  std::string reason;  // the system's text for it
};

// The system's side of a replacement, one call per step, each giving 0 or an errno value; a test
// hands in its own to fail a step or to see the order of the steps.
class ReplaceCalls {
 public:
  virtual ~ReplaceCalls() = default;
  // Opens file for writing, new or emptied; never through a symbolic link.
  virtual int Create(const std::filesystem::path& file) = 0;
  virtual int Write(std::string_view bytes) = 0;
  // The written bytes reach the disk.
  virtual int Sync() = 0;
  virtual int Close() = 0;
  // Puts from in to's place in one step.
  virtual int Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // The folder's new entry reaches the disk; a failure loses nothing, the file is in place.
  virtual void SyncFolder(const std::filesystem::path& folder) = 0;
};

// The operating system's calls.
std::unique_ptr<ReplaceCalls> SystemReplaceCalls();

// What SystemReplaceCalls needs of each system, in replace_file_posix.cpp and
// replace_file_win.cpp.
// Opens file for writing, new or emptied, never through a symbolic link at its name; nullptr
// with errno set.
std::FILE* CreateReplacementFile(const std::filesystem::path& file);
// The bytes written to out reach the disk; 0 or an errno value.
int SyncFileToDisk(std::FILE* out);
// The folder's entries reach the disk, where the system offers that.
void SyncFolderToDisk(const std::filesystem::path& folder);

// The file that a replacement of file writes: file itself, or where its symbolic links lead.
std::filesystem::path ReplacedFile(const std::filesystem::path& file);

// Writes bytes to "<target>.tmp" beside the target (ReplacedFile(file)), flushes it to the disk,
// renames it over the target and flushes the folder: an earlier file is replaced whole or left
// as it was, and no ".tmp" stays behind a failure. nullopt on success.
std::optional<ReplaceFailure> ReplaceFileContents(const std::filesystem::path& file,
                                                  std::string_view bytes,
                                                  ReplaceCalls* calls = nullptr);

// The end of a replacement whose bytes calls has written to partial, still open: the bytes reach
// the disk, partial is closed and renamed over target, and the folder's entry follows. After a
// failure, failure's own included (an earlier write's), partial is closed and removed. nullopt
// when target holds the new file.
std::optional<ReplaceFailure> PutReplacementInPlace(
    ReplaceCalls& calls, const std::filesystem::path& partial, const std::filesystem::path& target,
    std::optional<ReplaceFailure> failure = std::nullopt);

// ReplaceFileContents for bytes that come in pieces: write runs once and hands each piece to
// append in order (after a failed write the rest are dropped). An exception from write removes
// the partial file and goes on.
using AppendBytes = std::function<void(std::string_view bytes)>;
std::optional<ReplaceFailure> ReplaceFileWritten(
    const std::filesystem::path& file, const std::function<void(const AppendBytes&)>& write,
    ReplaceCalls* calls = nullptr);

}  // namespace norvex
