#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "base/datetime.h"

namespace norvex {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current date and time of the machine's own zone: what the log's time stamps show.
  virtual DateTime Now() const = 0;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t UnixSeconds() const = 0;
  // Waits for duration; a wait between two attempts goes through here, so that tests need not
  // wait.
  virtual void Sleep(std::chrono::milliseconds duration) const {
    std::this_thread::sleep_for(duration);
  }
};

// The guide's own date and time now: the site's pages and the guide's days are reckoned in its
// zone (time_zone, "+HHMM" or "-HHMM"; Japan's when the text is not one), whatever the machine's.
inline DateTime GuideNow(const Clock& clock, std::string_view time_zone) {
  return GuideTime(clock.UnixSeconds(), time_zone);
}

}  // namespace norvex
