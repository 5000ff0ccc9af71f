#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "base/datetime.h"

namespace norvex {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time.
  virtual DateTime Now() const = 0;
  // Waits for duration; a wait between two attempts goes through here, so that tests need not
  // wait.
  virtual void Sleep(std::chrono::milliseconds duration) const {
    std::this_thread::sleep_for(duration);
  }
};

// A clock that shows what it was set to; tests use it for the day loop and midnight cases. A
// Sleep moves it on at once by the whole seconds it asks for, and adds to slept().
class SetClock : public Clock {
 public:
  explicit SetClock(DateTime now) : now_(now) {}
  DateTime Now() const override { return now_; }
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
  mutable std::chrono::milliseconds slept_{0};
  mutable int64_t counted_seconds_ = 0;
  std::function<void()> on_sleep_;
};

}  // namespace norvex
