#include "base/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/path_text.h"

namespace norvex {

std::optional<ReplaceFailure> ReplaceFileContents(const std::filesystem::path& file,
                                                  std::string_view bytes) {
  return ReplaceFileWritten(file, [&](const AppendBytes& append) { append(bytes); });
}

std::optional<ReplaceFailure> ReplaceFileWritten(
    const std::filesystem::path& file, const std::function<void(const AppendBytes&)>& write) {
  using Step = ReplaceFailure::Step;
  std::filesystem::path partial = file;
  partial += ".tmp";
  std::FILE* out = OpenFile(partial, "wb");
  if (out == nullptr) {
    const int error = errno;
    return ReplaceFailure{Step::kOpen, error, std::strerror(error)};
  }
  bool written = true;
  int error = 0;
  std::error_code ec;
  try {
    write([&](std::string_view bytes) {
      if (!written) return;
      if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        written = false;
        error = errno;
      }
    });
  } catch (...) {
    std::fclose(out);
    std::filesystem::remove(partial, ec);
    throw;
  }
  // A full disk may show only when the buffered rest is flushed at close.
  if (std::fclose(out) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    std::filesystem::remove(partial, ec);
    return ReplaceFailure{Step::kWrite, error, std::strerror(error)};
  }
  std::filesystem::rename(partial, file, ec);
  if (ec) {
    ReplaceFailure failure{Step::kRename, ec.value(), ec.message()};
    std::filesystem::remove(partial, ec);
    return failure;
  }
  return std::nullopt;
}

}  // namespace norvex
