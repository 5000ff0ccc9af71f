#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/api/downloader.h"

namespace norvex {

// Downloads over HTTP(S) with libcurl into "<file>.part", renamed over file only when the whole
// resource arrived with status 200. Any other outcome removes the part file and leaves file as it
// was. Only http and https are spoken, redirects included (at most 5). One handle serves every
// download, so that the site's connection and TLS session carry over from one page to the next.
class CurlDownloader : public Downloader {
 public:
  struct Limits {
    std::chrono::seconds connect_timeout{15};
    // A transfer slower than one byte a second for this long is given up.
    std::chrono::seconds stall_timeout{30};
    std::chrono::seconds total_timeout{300};
    int64_t size_limit = kDownloadSizeLimit;  // bytes of the body
  };
  CurlDownloader();
  explicit CurlDownloader(Limits limits);
  ~CurlDownloader() override;
  // Returns 0 on success, the HTTP status for an answer other than 200, kDownloadStopped when
  // the stop request turned true during the transfer, kDownloadTooLarge for a body that
  // announces or sends more than the size limit, otherwise the CURLcode (CURLE_WRITE_ERROR
  // when the part file cannot be written or renamed).
  int32_t Download(const std::string& url, const std::filesystem::path& file) override;
  // Transient: a refused, reset or cut connection, a timeout, HTTP 429/500/502/503/504.
  DownloadFailure LastFailure() const override { return last_failure_; }
  // Asked about once a second and whenever data arrives; true ends the transfer.
  void SetStopRequest(std::function<bool()> stop_requested) {
    stop_requested_ = std::move(stop_requested);
  }
  void SetWaitHook(std::function<bool()> hook) override { wait_hook_ = std::move(hook); }

 private:
  struct EasyDeleter {
    void operator()(void* curl) const;
  };
  Limits limits_;
  std::unique_ptr<void, EasyDeleter> curl_;
  std::function<bool()> stop_requested_;
  std::function<bool()> wait_hook_;
  DownloadFailure last_failure_;
};

}  // namespace norvex
