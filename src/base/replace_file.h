#pragma once
// Writing a whole file so that a reader sees the earlier file or the new one, never half of one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvex {

struct ReplaceFailure {
  enum class Step { kOpen, kWrite, kRename };
  Step step;
  int error;           // errno of the failed step, 0 when the system gave none
  std::string reason;  // the system's text for it
};

// Writes bytes to "<file>.tmp" beside file, then renames that over file: an earlier file is
// replaced whole or left as it was, and no ".tmp" stays behind a failure. nullopt on success.
std::optional<ReplaceFailure> ReplaceFileContents(const std::filesystem::path& file,
                                                  std::string_view bytes);

// ReplaceFileContents for bytes that come in pieces: write runs once and hands each piece to
// append in order (after a failed write the rest are dropped). An exception from write removes
// the partial file and goes on.
using AppendBytes = std::function<void(std::string_view bytes)>;
std::optional<ReplaceFailure> ReplaceFileWritten(
    const std::filesystem::path& file, const std::function<void(const AppendBytes&)>& write);

}  // namespace norvex
