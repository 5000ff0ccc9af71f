#include "platform/windows/winhttp_downloader.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/names.h"
#include "base/path_text.h"
#include "platform/common/download/download_failure.h"
#include "platform/common/download/part_file.h"
#include "platform/windows/win32_system.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

int Millis(std::chrono::seconds s) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(s).count());
}

int32_t LastError() { return static_cast<int32_t>(GetLastError()); }

// A transfer cut by the network rather than refused by what was asked.
bool TransientError(int32_t error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    // A socket's own error shows through in some cases (Wine passes a stalled read's on).
    case WSAETIMEDOUT:
    case WSAECONNRESET:
    case WSAECONNREFUSED:
    case WSAECONNABORTED:
      return true;
    default:
      return false;
  }
}

int64_t FileTimeSeconds(const SYSTEMTIME& time) {
  FILETIME file_time{};
  if (!SystemTimeToFileTime(&time, &file_time)) return 0;
  const uint64_t ticks =
      (static_cast<uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000);
}

// The answer's Retry-After in seconds, in either of its forms (a delay or an HTTP date).
std::optional<std::chrono::seconds> RetryAfter(HINTERNET request) {
  wchar_t text[64] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX, text,
                           &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::string narrow;
  for (const wchar_t* c = text; *c != 0; ++c)
    narrow.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  if (std::optional<std::chrono::seconds> delay = RetryAfterSeconds(narrow)) return delay;
  SYSTEMTIME when{};
  if (!WinHttpTimeToSystemTime(text, &when)) return std::nullopt;
  SYSTEMTIME now{};
  GetSystemTime(&now);
  const int64_t seconds = FileTimeSeconds(when) - FileTimeSeconds(now);
  if (seconds <= 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// What the status callback and the downloading thread share. A cancel closes the request while a
// call may still be in hand and gives the transfer up at once, so the callback can run after the
// downloading thread has gone: the request's handle holds its own reference (its context value),
// which the callback drops when WinHTTP says the handle is closing.
struct Exchange {
  Exchange() : event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Exchange() {
    if (event != nullptr) CloseHandle(event);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  HANDLE event;
  std::mutex mutex;
  bool done = false;  // the call in hand has completed
  DWORD error = 0;    // how it failed; 0 when it succeeded
  DWORD bytes = 0;    // what a read brought, or what is there to read
  // The reads land here, so that a read completing after a cancel writes into live memory.
  std::vector<char> buffer = std::vector<char>(64 * 1024);
};
using ExchangeRef = std::shared_ptr<Exchange>;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* held = reinterpret_cast<ExchangeRef*>(context);
  if (held == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete held;
    return;
  }
  DWORD error = 0;
  DWORD bytes = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      bytes = *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (error == 0) error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default:
      return;
  }
  Exchange& exchange = **held;
  {
    std::lock_guard lock(exchange.mutex);
    exchange.done = true;
    exchange.error = error;
    exchange.bytes = bytes;
  }
  SetEvent(exchange.event);
}

// How often a wait for WinHTTP looks up to ask the stop request and the wait hook: a stop or a
// cancel ends a stalled transfer within this, and the window is served as often.
constexpr DWORD kWaitSliceMs = 100;

// What a wait for an asynchronous call found: 0 when the call completed (how, in error; what a
// read brought or what is there to read, in bytes), kDownloadStopped when stopped() said so
// meanwhile, ERROR_WINHTTP_TIMEOUT past the deadline.
struct Completion {
  int32_t result = 0;
  DWORD error = 0;
  DWORD bytes = 0;
};

Completion Await(Exchange& exchange, const std::function<bool()>& stopped,
                 Clock::time_point deadline) {
  for (;;) {
    WaitForSingleObject(exchange.event, kWaitSliceMs);
    {
      std::lock_guard lock(exchange.mutex);
      if (exchange.done) {
        exchange.done = false;
        return {0, exchange.error, exchange.bytes};
      }
    }
    if (stopped()) return {kDownloadStopped};
    if (Clock::now() > deadline) return {ERROR_WINHTTP_TIMEOUT};
  }
}

int32_t Transfer(const std::string& url, const fs::path& part,
                 const WinHttpDownloader::Limits& limits,
                 const std::function<bool()>& stop_requested,
                 const std::function<bool()>& wait_hook, DownloadFailure& failure) {
  const std::function<bool()> stopped = [&] {
    return (stop_requested && stop_requested()) || (wait_hook && !wait_hook());
  };
  std::wstring wide_url = Utf8ToWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
    return LastError();
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  // Asynchronous, so that a stalled call can be given up: closing the request cancels it.
  Internet session(WinHttpOpen(Utf8ToWide(kProgramName).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) return LastError();
  // Name resolution and connecting share the connect limit; send and receive the stall limit.
  WinHttpSetTimeouts(session.get(), Millis(limits.connect_timeout), Millis(limits.connect_timeout),
                     Millis(limits.stall_timeout), Millis(limits.stall_timeout));
  AskSessionForModernTls(session.get());
  DWORD redirects = 5;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                   sizeof redirects);
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return LastError();
  Internet request(
      WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return LastError();

  const ExchangeRef exchange = std::make_shared<Exchange>();
  if (exchange->event == nullptr) return LastError();
  auto held = std::make_unique<ExchangeRef>(exchange);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(held.get());
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttpSetStatusCallback(
          request.get(), OnStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return LastError();
  }
  // From here the request's handle owns it: the callback deletes it when the handle closes.
  static_cast<void>(held.release());

  const Clock::time_point deadline = Clock::now() + limits.total_timeout;
  // Runs one asynchronous call to its end: 0 (what it read or found, in bytes), or how it failed.
  // Until the answer has come, WinHTTP's own limits bound the wait; in the body, no byte for the
  // stall limit ends it too.
  DWORD bytes = 0;
  auto run = [&](auto&& call, Clock::time_point until) -> int32_t {
    if (stopped()) return kDownloadStopped;
    if (!call()) {
      const int32_t error = LastError();
      return stopped() ? kDownloadStopped : error;
    }
    const Completion completion = Await(*exchange, stopped, std::min(deadline, until));
    if (completion.result != 0) return completion.result;
    if (completion.error != 0) {
      return stopped() ? kDownloadStopped : static_cast<int32_t>(completion.error);
    }
    bytes = completion.bytes;
    return 0;
  };
  if (const int32_t sent = run(
          [&] {
            return WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                      WINHTTP_NO_REQUEST_DATA, 0, 0, context);
          },
          deadline);
      sent != 0) {
    return sent;
  }
  if (const int32_t answered =
          run([&] { return WinHttpReceiveResponse(request.get(), nullptr); }, deadline);
      answered != 0) {
    return answered;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return LastError();
  }
  if (status != 200) {
    failure.transient = TransientHttpStatus(static_cast<long>(status));
    failure.reason = "HTTP " + std::to_string(status);
    failure.kind = DownloadFailureKind::kHttpStatus;
    failure.retry_after = RetryAfter(request.get());
    return static_cast<int32_t>(status);
  }
  int64_t announced = -1;
  wchar_t length_text[32] = {};
  size = sizeof length_text;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                          length_text, &size, WINHTTP_NO_HEADER_INDEX)) {
    announced = _wtoi64(length_text);
  }
  if (announced > limits.size_limit) return kDownloadTooLarge;

  std::unique_ptr<std::FILE, FileCloser> out(OpenFile(part, "wb"));
  if (!out) return ERROR_WRITE_FAULT;
  int64_t received = 0;
  for (;;) {
    // Only what has arrived is read: a read of more may wait in the calling thread (Wine's
    // WinHTTP does so when part of it is there), where nothing can cut it short.
    const Clock::time_point stall = Clock::now() + limits.stall_timeout;
    if (const int32_t queried =
            run([&] { return WinHttpQueryDataAvailable(request.get(), nullptr); }, stall);
        queried != 0) {
      if (queried == ERROR_WINHTTP_TIMEOUT && received > 0 && Clock::now() > deadline) {
        failure.kind = DownloadFailureKind::kTooSlow;
        failure.reason = "the page was still arriving when the time limit passed";
      }
      return queried;
    }
    if (bytes == 0) break;
    const DWORD wanted = std::min(bytes, static_cast<DWORD>(exchange->buffer.size()));
    if (const int32_t read = run(
            [&] {
              return WinHttpReadData(request.get(), exchange->buffer.data(), wanted, nullptr);
            },
            stall);
        read != 0) {
      return read;
    }
    const DWORD got = bytes;
    if (got == 0) break;
    // A body without a length (or a lying one) is cut at the limit.
    if (received + got > limits.size_limit) return kDownloadTooLarge;
    if (std::fwrite(exchange->buffer.data(), 1, got, out.get()) != got) return ERROR_WRITE_FAULT;
    received += got;
  }
  if (announced >= 0 && announced != received) {
    // Told as curl tells a body short of its length: cut off, worth asking again.
    failure.kind = DownloadFailureKind::kCutOff;
    failure.transient = true;
    failure.reason = "the body ended before its announced length";
    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  if (std::fflush(out.get()) != 0) return ERROR_WRITE_FAULT;
  if (std::fclose(out.release()) != 0) return ERROR_WRITE_FAULT;
  return 0;
}

}  // namespace

uint32_t AskForModernTls(const std::function<bool(uint32_t protocols)>& set_protocols) {
  // Windows 7 and 8 speak TLS 1.2 only to a program that asks for it (their default stops at
  // TLS 1.0); a system that knows no TLS 1.3 refuses its flag.
  constexpr uint32_t kChoices[] = {
      WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2,
      WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2,
  };
  for (const uint32_t protocols : kChoices) {
    if (set_protocols(protocols)) return protocols;
  }
  return 0;
}

uint32_t AskSessionForModernTls(void* session) {
  return AskForModernTls([session](uint32_t protocols) {
    DWORD flags = protocols;
    return WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &flags, sizeof flags) !=
           FALSE;
  });
}

int32_t WinHttpDownloader::Download(const std::string& url, const fs::path& file) {
  last_failure_ = {};
  DownloadFailure failure;
  const int32_t result =
      DownloadThroughPartFile(file, ERROR_WRITE_FAULT, [&](const fs::path& part) {
        return Transfer(url, part, limits_, stop_requested_, wait_hook_, failure);
      });
  if (result != 0) {
    // The HTTP statuses were judged where they were read; an error code is judged here. A stop
    // or a body past the size limit is no error code and never transient.
    if (result > 0 && (result < 100 || result > 599) &&
        failure.kind == DownloadFailureKind::kUnknown) {
      failure.transient = TransientError(result);
      failure.reason = "WinHTTP " + std::to_string(result);
      failure.kind = WinHttpErrorKind(result);
    }
    last_failure_ = failure;
  }
  return result;
}

}  // namespace norvex
