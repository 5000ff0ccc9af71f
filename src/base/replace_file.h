#pragma once
// Writing a whole file so that a reader sees the earlier file or the new one, never half of one.

#include <filesystem>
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

}  // namespace norvex
