#pragma once
// A clock that shows what it was set to: the day loop, midnight and the waits between attempts
// are tested on it without waiting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/datetime.h"
#include "platform/api/clock.h"

namespace norvex::testing {

// The time set is the machine's and, unless an offset from UTC is given, also Japan's. A Sleep
// moves it on at once by the whole seconds it asks for, and adds to slept().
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

}  // namespace norvex::testing
