#include "platform/common/download/download_failure.h"

#include <cstdint>

namespace norvex {

namespace {

constexpr int64_t kOneDay = 86400;

}  // namespace

bool TransientHttpStatus(long status) {
  switch (status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::optional<std::chrono::seconds> RetryAfterSeconds(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n')) {
    value.remove_suffix(1);
  }
  if (value.empty()) return std::nullopt;
  int64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (seconds < kOneDay) seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::seconds(seconds < kOneDay ? seconds : kOneDay);
}

}  // namespace norvex
