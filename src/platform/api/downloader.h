#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace norvex {

// What Download returns when a request to end the process cut the transfer short.
inline constexpr int32_t kDownloadStopped = -2;
// What Download returns when the resource grew past the size limit: a failed download.
inline constexpr int32_t kDownloadTooLarge = -3;
// The most a download may bring: a chart page is a few megabytes, and an endless body must not
// fill the working folder's disk.
inline constexpr int64_t kDownloadSizeLimit = int64_t{64} * 1024 * 1024;

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Downloads url into file, replacing it only when the whole resource arrived. Returns 0 on
  // success, otherwise a non-zero status (the HTTP status, or the transfer's error code).
  // Blocks, but never longer than the implementation's bounded timeouts; kDownloadStopped when a
  // request to end the process came during the transfer, kDownloadTooLarge when the resource
  // announced or sent more than the size limit.
  virtual int32_t Download(const std::string& url, const std::filesystem::path& file) = 0;
};

}  // namespace norvex
