#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/api/downloader.h"

namespace norvex {

// Asks a WinHTTP session for TLS 1.3 and 1.2, then for TLS 1.2 alone when set_protocols (the
// option WINHTTP_OPTION_SECURE_PROTOCOLS) refuses that; returns the protocol flags set, or 0
// when every choice was refused and the system's own defaults stay.
uint32_t AskForModernTls(const std::function<bool(uint32_t protocols)>& set_protocols);
// The same on a WinHTTP session handle (HINTERNET).
uint32_t AskSessionForModernTls(void* session);

// Downloads over HTTP(S) with WinHTTP into "<file>.part", renamed over file only when the whole
// resource arrived with status 200; any other outcome removes the part file and leaves file as
// it was. Only http and https are spoken (WinHTTP knows no others), redirects included (at most
// 5). WinHTTP runs asynchronously while the calling thread waits, so that a stop can cut even a
// stalled read short.
class WinHttpDownloader : public Downloader {
 public:
  struct Limits {
    std::chrono::seconds connect_timeout{15};
    // No byte for this long gives the transfer up.
    std::chrono::seconds stall_timeout{30};
    std::chrono::seconds total_timeout{300};
    int64_t size_limit = kDownloadSizeLimit;  // bytes of the body
  };
  WinHttpDownloader() = default;
  explicit WinHttpDownloader(Limits limits) : limits_(limits) {}
  // Returns 0 on success, the HTTP status for an answer other than 200, otherwise a WinHTTP or
  // system error code: ERROR_WINHTTP_UNRECOGNIZED_SCHEME for another scheme,
  // ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_INVALID_SERVER_RESPONSE for a cut-off body,
  // ERROR_WRITE_FAULT when the part file cannot be written or renamed; kDownloadStopped when the
  // stop request turned true during the transfer, kDownloadTooLarge for a body that announces or
  // sends more than the size limit.
  int32_t Download(const std::string& url, const std::filesystem::path& file) override;
  // Transient: a refused or broken connection, a timeout, a cut-off body, HTTP
  // 429/500/502/503/504.
  DownloadFailure LastFailure() const override { return last_failure_; }
  // Asked before each step of the transfer, between reads of the body and every tenth of a
  // second while WinHTTP works: true ends even a stalled transfer at once.
  void SetStopRequest(std::function<bool()> stop_requested) {
    stop_requested_ = std::move(stop_requested);
  }
  // Asked where the stop request is; false ends the transfer in the same way.
  void SetWaitHook(std::function<bool()> hook) override { wait_hook_ = std::move(hook); }

 private:
  Limits limits_;
  std::function<bool()> stop_requested_;
  std::function<bool()> wait_hook_;
  DownloadFailure last_failure_;
};

}  // namespace norvex
