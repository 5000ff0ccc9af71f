#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace norvex {

// What Download returns when a request to end the process cut the transfer short.
inline constexpr int32_t kDownloadStopped = -2;

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Downloads url into file, replacing it only when the whole resource arrived. Returns 0 on
  // success, otherwise a non-zero status (the HTTP status, or the transfer's error code).
  // Blocks, but never longer than the implementation's bounded timeouts; kDownloadStopped when a
  // request to end the process came during the transfer.
  virtual int32_t Download(const std::string& url, const std::filesystem::path& file) = 0;
};

}  // namespace norvex
