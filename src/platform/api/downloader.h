#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace norvex {

// What Download returns when a request to end the process cut the transfer short.
inline constexpr int32_t kDownloadStopped = -2;
// What Download returns when the resource grew past the size limit: a failed download.
inline constexpr int32_t kDownloadTooLarge = -3;
// The most a download may bring: a chart page is a few megabytes, and an endless body must not
// fill the working folder's disk.
inline constexpr int64_t kDownloadSizeLimit = int64_t{64} * 1024 * 1024;

// What kind of failure a download met, so that every downloader's failures are told in the same
// words.
enum class DownloadFailureKind {
  kUnknown,          // the downloader cannot tell
  kRefused,          // the host answered that nothing takes connections on that port
  kCannotConnect,    // no connection, refused or unreachable: the system does not say which
  kTimedOut,         // no connection, or no data, within the time limit
  kTooSlow,          // the body was still arriving when the transfer's time limit passed
  kNameNotResolved,  // the host name is not known (or no name server answered)
  kUnreachable,      // no route to the host or its network
  kConnectionLost,   // the connection was reset or closed during the exchange
  kCutOff,           // the body ended before its announced length
  kHttpStatus,       // an answer other than 200; its status is what Download returned
  kSecureChannel,    // TLS: the handshake or the server's certificate failed
  kBadAddress,       // the address cannot be used: malformed, or a scheme other than http(s)
  kTooManyRedirects,
  kBadAnswer,    // what came back is no HTTP answer
  kWriteFailed,  // the download file could not be written
};

// What a failed download tells about asking again.
struct DownloadFailure {
  // A refused or reset connection, a timeout, or HTTP 429/500/502/503/504: the same request
  // may well succeed a little later. A body that trickled for the whole time limit is not: it
  // would take as long again.
  bool transient = false;
  // The answer's Retry-After, when it had one that could be read.
  std::optional<std::chrono::seconds> retry_after;
  // What went wrong, in ASCII for the log: "HTTP 503", or the transfer error's own text.
  std::string reason;
  DownloadFailureKind kind = DownloadFailureKind::kUnknown;
};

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
  // What the last Download that did not return 0 knows of its failure; a downloader that
  // cannot tell calls no failure transient.
  virtual DownloadFailure LastFailure() const { return {}; }
};

}  // namespace norvex
