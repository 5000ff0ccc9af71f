#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // While a transfer is in hand, hook runs about once a second and as data arrives; false from it
  // ends the transfer with kDownloadStopped, and what it throws ends the transfer and goes on.
  // The window sets it for a batch, so that it stays alive and a cancel ends a stalled transfer.
  virtual void SetWaitHook(std::function<bool()> hook) { static_cast<void>(hook); }
};

}  // namespace norvex
