#pragma once
// What every downloader decides alike about a failed answer.

#include <chrono>
#include <optional>
#include <string_view>

namespace norvex {

// Whether an HTTP status other than 200 says that the same request may succeed a little later:
// 429 (too many requests), 500, 502, 503 and 504.
bool TransientHttpStatus(long status);

// The seconds of a Retry-After value in its delta-seconds form (digits, spaces around them
// allowed); nullopt for any other text. Values beyond a day are read as a day.
std::optional<std::chrono::seconds> RetryAfterSeconds(std::string_view value);

}  // namespace norvex
