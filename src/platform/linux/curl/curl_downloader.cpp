#include "platform/linux/curl/curl_downloader.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "base/names.h"
#include "platform/common/download/download_failure.h"
#include "platform/common/download/part_file.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

constexpr long kMaxRedirects = 5;

void InitCurlOnce() {
  // curl_global_init is not thread-safe itself; a function-local static makes it run once.
  static const CURLcode kInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)kInit;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Sink {
  std::FILE* file = nullptr;
  curl_off_t bytes = 0;
  curl_off_t limit = 0;
  bool too_large = false;
  std::chrono::steady_clock::time_point last_data{};
};

size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // A body without a length (or a lying one) is cut at the limit.
  if (sink->bytes + static_cast<curl_off_t>(n) > sink->limit) {
    sink->too_large = true;
    return 0;
  }
  const size_t written = std::fwrite(data, 1, n, sink->file);
  sink->bytes += static_cast<curl_off_t>(written);
  sink->last_data = std::chrono::steady_clock::now();
  return written;  // short count makes curl stop with CURLE_WRITE_ERROR
}

struct Waiting {
  const std::function<bool()>& stop_requested;
  const std::function<bool()>& wait_hook;
  // What the hook threw: it cannot pass through libcurl, so it is thrown again after it.
  std::exception_ptr failure;
};

// libcurl calls this while the transfer runs, about once a second when nothing arrives; a
// non-zero answer ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* waiting = static_cast<Waiting*>(user);
  if (waiting->stop_requested && waiting->stop_requested()) return 1;
  try {
    if (waiting->wait_hook && !waiting->wait_hook()) return 1;
  } catch (...) {
    waiting->failure = std::current_exception();
    return 1;
  }
  return 0;
}

long Millis(std::chrono::seconds s) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(s).count());
}

// A transfer cut by the network rather than refused by what was asked.
bool TransientCode(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// The kind of a transfer error; os_error is the system's errno of a failed connect.
DownloadFailureKind KindOf(CURLcode code, long os_error) {
  using Kind = DownloadFailureKind;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      switch (os_error) {
        case ECONNREFUSED:
          return Kind::kRefused;
        case ETIMEDOUT:
          return Kind::kTimedOut;
        case EHOSTUNREACH:
        case ENETUNREACH:
          return Kind::kUnreachable;
        default:
          return Kind::kCannotConnect;
      }
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Kind::kNameNotResolved;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Kind::kConnectionLost;
    case CURLE_PARTIAL_FILE:
      return Kind::kCutOff;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return Kind::kSecureChannel;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Kind::kBadAddress;
    case CURLE_TOO_MANY_REDIRECTS:
      return Kind::kTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
      return Kind::kBadAnswer;
    case CURLE_WRITE_ERROR:
      return Kind::kWriteFailed;
    default:
      return Kind::kUnknown;
  }
}

// Whether the transfer ran for its whole time limit with the body still coming in, rather than
// stalled: a trickling site.
bool CutWhileReceiving(CURL* c, const CurlDownloader::Limits& limits, const Sink& sink) {
  constexpr std::chrono::seconds kRecent{2};
  if (sink.bytes == 0 || std::chrono::steady_clock::now() - sink.last_data > kRecent) return false;
  curl_off_t micros = 0;
  if (curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &micros) != CURLE_OK) return false;
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(limits.total_timeout);
  // libcurl ends the transfer at the limit give or take its own timer's step.
  return micros + 500'000 >= static_cast<curl_off_t>(limit.count());
}

// Runs the transfer into part; returns the result code as Download reports it, and says in
// failure whether asking again may help.
int32_t Transfer(CURL* c, const std::string& url, const fs::path& part,
                 const CurlDownloader::Limits& limits, const std::function<bool()>& stop_requested,
                 const std::function<bool()>& wait_hook, DownloadFailure& failure) {
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(part.c_str(), "wb"));
  if (!out) return CURLE_WRITE_ERROR;

  Sink sink{out.get(), 0, static_cast<curl_off_t>(limits.size_limit)};
  // Every option is set anew; the handle keeps only its connections and TLS sessions.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToSink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckStop);
  Waiting waiting{stop_requested, wait_hook, nullptr};
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &waiting);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kProgramName);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, Millis(limits.connect_timeout));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, Millis(limits.total_timeout));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  // A body announced larger than the limit is refused before it is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.size_limit));
  // The address comes from a settings file; a redirect must not reach file:// or other schemes.
  if (curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return CURLE_UNSUPPORTED_PROTOCOL;
  }

  const CURLcode code = curl_easy_perform(c);
  if (waiting.failure) std::rethrow_exception(waiting.failure);
  if (code == CURLE_ABORTED_BY_CALLBACK) return kDownloadStopped;
  // A body cut at the size limit would come as large again: not transient.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) return kDownloadTooLarge;
  if (code != CURLE_OK) {
    failure.transient = TransientCode(code);
    failure.reason = curl_easy_strerror(code);
    long os_error = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error);
    failure.kind = KindOf(code, os_error);
    if (code == CURLE_OPERATION_TIMEDOUT && CutWhileReceiving(c, limits, sink)) {
      failure.kind = DownloadFailureKind::kTooSlow;
      failure.transient = false;
    }
    return code;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    if (status == 0) return CURLE_WEIRD_SERVER_REPLY;
    failure.transient = TransientHttpStatus(status);
    failure.reason = "HTTP " + std::to_string(status);
    failure.kind = DownloadFailureKind::kHttpStatus;
    // libcurl reads both forms of the header, a date as the seconds until it.
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(c, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0) {
      failure.retry_after = std::chrono::seconds(retry_after);
    }
    return static_cast<int32_t>(status);
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0 && announced != sink.bytes) {
    failure.transient = true;
    failure.reason = curl_easy_strerror(CURLE_PARTIAL_FILE);
    failure.kind = DownloadFailureKind::kCutOff;
    return CURLE_PARTIAL_FILE;
  }
  if (std::fflush(out.get()) != 0) return CURLE_WRITE_ERROR;
  if (std::fclose(out.release()) != 0) return CURLE_WRITE_ERROR;
  return 0;
}

}  // namespace

void CurlDownloader::EasyDeleter::operator()(void* curl) const { curl_easy_cleanup(curl); }

CurlDownloader::CurlDownloader() = default;
CurlDownloader::CurlDownloader(Limits limits) : limits_(limits) {}
CurlDownloader::~CurlDownloader() = default;

int32_t CurlDownloader::Download(const std::string& url, const fs::path& file) {
  last_failure_ = {};
  InitCurlOnce();
  if (!curl_) curl_.reset(curl_easy_init());
  if (!curl_) return CURLE_FAILED_INIT;
  DownloadFailure failure;
  const int32_t result =
      DownloadThroughPartFile(file, CURLE_WRITE_ERROR, [&](const fs::path& part) {
        return Transfer(curl_.get(), url, part, limits_, stop_requested_, wait_hook_, failure);
      });
  if (result != 0) {
    // What failed before or after the transfer itself (the part file, the scheme, an answer
    // without a status) is told by its code.
    if (failure.kind == DownloadFailureKind::kUnknown && result > 0 && result < 100) {
      const auto code = static_cast<CURLcode>(result);
      if (failure.reason.empty()) failure.reason = curl_easy_strerror(code);
      failure.kind = KindOf(code, 0);
    }
    last_failure_ = failure;
  }
  return result;
}

}  // namespace norvex
