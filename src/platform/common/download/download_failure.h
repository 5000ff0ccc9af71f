#pragma once
// What every downloader decides alike about a failed answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/api/downloader.h"

namespace norvex {

// Whether an HTTP status other than 200 says that the same request may succeed a little later:
// 429 (too many requests), 500, 502, 503 and 504.
bool TransientHttpStatus(long status);

// The seconds of a Retry-After value in its delta-seconds form (digits, spaces around them
// allowed); nullopt for any other text. Values beyond a day are read as a day.
std::optional<std::chrono::seconds> RetryAfterSeconds(std::string_view value);

// The kind of a WinHTTP or Windows Sockets error code that a WinHTTP transfer gave.
DownloadFailureKind WinHttpErrorKind(int32_t error);

}  // namespace norvex
