/*
 * Keeps an unfinished download away from its target by renaming only a completed part file.
 */
#include "platform/common/download/part_file.h"

#include <system_error>

namespace norvex {

namespace fs = std::filesystem;

int32_t DownloadThroughPartFile(const fs::path& file, int32_t rename_error,
                                const std::function<int32_t(const fs::path& part)>& transfer) {
  fs::path part = file;
  part += ".part";
  int32_t result = transfer(part);
  std::error_code ec;
  if (result == 0) {
    fs::rename(part, file, ec);
    if (!ec) return 0;
    result = rename_error;
  }
  // Reached after a failed transfer or rename; a removal error is ignored so the earlier result
  // survives.
  fs::remove(part, ec);
  return result;
}

}  // namespace norvex
