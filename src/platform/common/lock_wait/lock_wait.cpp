#include "platform/common/lock_wait/lock_wait.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace norvex {

LockWait::LockWait(int timeout_ms, PauseSchedule pause_ms, Clock now, Sleep sleep)
    : timeout_ms_(timeout_ms),
      pause_ms_(pause_ms),
      now_(std::move(now)),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
      })) {}

bool LockWait::Wait::Pause() {
  const auto now = policy_.now_();
  if (attempt_ == 0) started_ = now;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  if (waited >= policy_.timeout_ms_) return false;
  if (waited >= kNoticeMs && !noticed_) {
    noticed_ = true;
    try {
      if (policy_.notice_) policy_.notice_();
    } catch (...) {
      // A notice that fails must not end the statement; the wait goes on.
    }
  }
  if (policy_.yield_) policy_.yield_();
  // The last pause ends at the bound, not past it.
  const long long pause =
      std::min<long long>(policy_.pause_ms_(attempt_), policy_.timeout_ms_ - waited);
  policy_.sleep_(std::chrono::milliseconds(pause));
  ++attempt_;
  return true;
}

}  // namespace norvex
