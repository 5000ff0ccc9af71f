#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// A clock that shows what it was set to; tests use it for the day loop and midnight cases. The
// time set is the machine's and, unless an offset from UTC is given, also Japan's. A Sleep moves
// it on at once by the whole seconds it asks for, and adds to slept().
class SetClock : public Clock {
 public:
  explicit SetClock(DateTime now, int64_t utc_offset_seconds = kJapanOffsetSeconds)
      : now_(now), utc_offset_seconds_(utc_offset_seconds) {}
  DateTime Now() const override { return now_; }
  int64_t UnixSeconds() const override { return ToSerialSeconds(now_) - utc_offset_seconds_; }
  void Set(DateTime now) { now_ = now; }
  void Sleep(std::chrono::milliseconds duration) const override {
    slept_ += duration;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(slept_).count();
    now_ = AddSeconds(now_, whole - counted_seconds_);
    counted_seconds_ = whole;
    if (on_sleep_) on_sleep_();
  }
  std::chrono::milliseconds slept() const { return slept_; }
  // Runs after each Sleep; a test uses it to act at a moment of a wait.
  void OnSleep(std::function<void()> hook) { on_sleep_ = std::move(hook); }

 private:
  mutable DateTime now_;
  int64_t utc_offset_seconds_;
  mutable std::chrono::milliseconds slept_{0};
  mutable int64_t counted_seconds_ = 0;
  std::function<void()> on_sleep_;
};

}  // namespace norvex
