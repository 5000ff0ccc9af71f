#pragma once
// The download into a part file beside the target, which every downloader uses: a reader of the
// target sees the earlier file or the whole new one, never a cut-off transfer.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace norvex {

// Runs transfer into "<file>.part" and, when it returns 0, renames that over file. Returns
// transfer's result, or rename_error when the rename fails; no part file stays behind either
// way.
int32_t DownloadThroughPartFile(
    const std::filesystem::path& file, int32_t rename_error,
    const std::function<int32_t(const std::filesystem::path& part)>& transfer);

}  // namespace norvex
