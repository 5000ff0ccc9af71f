// Which failed answers are worth asking again, and how long the site asks to be left alone.

#include "platform/common/download/download_failure.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(TransientHttpStatus, OnlyOverloadAndGatewayAnswersAreWorthAskingAgain) {
  for (const long status : {429L, 500L, 502L, 503L, 504L}) {
    EXPECT_TRUE(TransientHttpStatus(status)) << status;
  }
  // 428, 430, 501 and 505 are neighbours of accepted codes, so a test by range, such as everything
  // from 500 up, would fail here.
  for (const long status : {0L, 200L, 301L, 400L, 401L, 403L, 404L, 410L, 428L, 430L, 501L, 505L}) {
    EXPECT_FALSE(TransientHttpStatus(status)) << status;
  }
}

TEST(RetryAfterSeconds, ReadsDelaySecondsAndNothingElse) {
  // Values above 86400, one day, are cut to it, even one too long for a 64-bit number. "0" is a
  // valid wait and differs from no value.
  const struct {
    const char* value;
    std::optional<long long> seconds;
  } cases[] = {
      {"1", 1},
      {"120", 120},
      {" 7 \r\n", 7},
      {"0", 0},
      {"86401", 86400},
      {"99999999999999999999999", 86400},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<std::chrono::seconds> got = RetryAfterSeconds(c.value);
    // Has to stop the case on a mismatch, since *c.seconds below needs a value.
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (got) {
      EXPECT_EQ(got->count(), *c.seconds);
    }
  }
}

}  // namespace
}  // namespace norvex
