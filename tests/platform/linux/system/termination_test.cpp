#include "platform/linux/system/termination.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

TEST(TerminationSignals, ASignalIsRememberedAndWakesTheEventLoop) {
  TerminationSignals::Install();
  TerminationSignals::Install();  // a second call changes nothing
  ASSERT_EQ(TerminationSignals::Pending(), 0);
  ASSERT_EQ(raise(SIGHUP), 0);  // caught: the test program goes on
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(TerminationSignals::Pending(), SIGHUP);  // the first one counts
  char bytes[8];
  EXPECT_EQ(read(TerminationSignals::NotifyDescriptor(), bytes, sizeof bytes), 2);
}

}  // namespace
}  // namespace norvex
