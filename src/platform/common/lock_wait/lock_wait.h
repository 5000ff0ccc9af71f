#pragma once
// How a guide-database engine waits out a lock that another program (the recorder) holds on
// the file: in short pauses up to a bound, with one notice once the wait has gone on long enough
// for the user to see it, and a yield to the window at every pause so that it stays alive.

#include <chrono>
#include <functional>

namespace norvex {

class LockWait {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The pause in milliseconds after the attempt'th meeting with the lock in one wait (0 first).
  using PauseSchedule = int (*)(int attempt);
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // A wait that has gone on this long runs the notice.
  static constexpr int kNoticeMs = 1000;

  // Each wait ends after timeout_ms, read from now; sleep pauses (the thread's own sleep when
  // empty).
  LockWait(int timeout_ms, PauseSchedule pause_ms, Clock now, Sleep sleep = {});

  void SetNotice(std::function<void()> notice) { notice_ = std::move(notice); }
  void SetYield(std::function<void()> yield) { yield_ = std::move(yield); }

  // One statement's wait, from its first meeting with the lock.
  class Wait {
   public:
    explicit Wait(LockWait& policy) : policy_(policy) {}
    // After the statement met the lock: pauses and returns true, or returns false at the bound.
    // A notice that throws is ignored; what the yield throws ends the wait and goes on from here.
    bool Pause();

   private:
    LockWait& policy_;
    int attempt_ = 0;
    std::chrono::steady_clock::time_point started_;
    bool noticed_ = false;
  };

 private:
  int timeout_ms_;
  PauseSchedule pause_ms_;
  Clock now_;
  Sleep sleep_;
  std::function<void()> notice_;
  std::function<void()> yield_;
};

}  // namespace norvex
