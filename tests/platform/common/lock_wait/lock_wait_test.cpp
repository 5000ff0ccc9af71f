// The wait for another program's lock as both engines run it: the pauses up to the bound, the
// one notice past a second, the yield at every pause. Time is the test's own: the clock moves by
// the pauses slept and by what each look at it adds (the statement's own attempt).

#include "platform/common/lock_wait/lock_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace norvex {
namespace {

struct Cancelled {};

int TwoShortThenLong(int attempt) { return attempt < 2 ? 300 : 500; }

// What a wait did, in order: "y" a yield, "n" a notice, a number the pause slept, "end" the
// bound, "!" what the yield threw.
class Script {
 public:
  Script(int bound_ms, int ms_per_look)
      : ms_per_look_(ms_per_look),
        policy_(
            bound_ms, TwoShortThenLong,
            [this] {
              now_ms_ += ms_per_look_;
              return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(now_ms_);
            },
            [this](std::chrono::milliseconds pause) {
              now_ms_ += static_cast<int>(pause.count());
              Note(std::to_string(pause.count()));
            }) {}

  LockWait& policy() { return policy_; }
  void Note(const std::string& what) { events_ += events_.empty() ? what : " " + what; }
  // Pauses until the bound or until pauses have been made, as a statement that meets the lock
  // each time does.
  void Run(int pauses) {
    LockWait::Wait wait(policy_);
    try {
      for (int i = 0; i < pauses; ++i) {
        if (!wait.Pause()) return Note("end");
      }
    } catch (const Cancelled&) {
      Note("!");
    }
  }
  const std::string& events() const { return events_; }

 private:
  int now_ms_ = 0;
  int ms_per_look_;
  LockWait policy_;
  std::string events_;
};

TEST(LockWait, PausesUpToTheBoundWithOneNoticePastASecondAndAYieldAtEveryPause) {
  struct Case {
    const char* what;
    int bound_ms;
    int ms_per_look;
    int pauses;  // the lock goes after this many
    bool notice_throws;
    int yield_throws_at;  // 0: never
    const char* events;
  };
  const Case cases[] = {
      {"held for good: one notice, the last pause ends at the bound", 2500, 0, 100, false, 0,
       "y 300 y 300 y 500 n y 500 y 500 y 400 end"},
      {"let go within a second: no notice", 1500, 0, 3, false, 0, "y 300 y 300 y 500"},
      {"the statement's own time counts from its first look", 1500, 400, 100, false, 0,
       "y 300 y 300 n y 100 end"},
      {"a notice at one second to the millisecond", 1500, 200, 100, false, 0,
       "y 300 y 300 n y 500 end"},
      {"a bound under a second: no notice", 700, 0, 100, false, 0, "y 300 y 300 y 100 end"},
      {"no bound: no pause", 0, 0, 100, false, 0, "end"},
      {"a notice that throws: the wait goes on", 2500, 0, 100, true, 0,
       "y 300 y 300 y 500 n y 500 y 500 y 400 end"},
      {"what the yield throws ends the wait before its pause", 1500, 0, 100, false, 3,
       "y 300 y 300 y !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script script(c.bound_ms, c.ms_per_look);
    int yields = 0;
    script.policy().SetNotice([&] {
      script.Note("n");
      if (c.notice_throws) throw Cancelled{};
    });
    script.policy().SetYield([&] {
      script.Note("y");
      if (++yields == c.yield_throws_at) throw Cancelled{};
    });
    script.Run(c.pauses);
    EXPECT_EQ(script.events(), c.events);
  }
}

TEST(LockWait, EachWaitHasItsOwnStartPausesAndNotice) {
  Script script(1500, 0);
  script.policy().SetNotice([&] { script.Note("n"); });
  script.Run(100);
  script.Note("|");
  script.Run(100);
  EXPECT_EQ(script.events(), "300 300 500 n 400 end | 300 300 500 n 400 end");
}

}  // namespace
}  // namespace norvex
