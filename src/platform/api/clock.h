#pragma once

#include "base/datetime.h"

namespace norvex {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time.
  virtual DateTime Now() const = 0;
};

// A clock that shows what it was set to; tests use it for the day loop and midnight cases.
class SetClock : public Clock {
 public:
  explicit SetClock(DateTime now) : now_(now) {}
  DateTime Now() const override { return now_; }
  void Set(DateTime now) { now_ = now; }

 private:
  DateTime now_;
};

}  // namespace norvex
