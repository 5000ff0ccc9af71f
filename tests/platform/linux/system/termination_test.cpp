#include "platform/linux/system/termination.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

TEST(TerminationSignals, ASignalIsRememberedAndWakesTheEventLoop) {
  TerminationSignals signals;
  signals.Install();
  TerminationSignals().Install();  // a second call changes nothing
  ASSERT_FALSE(signals.Pending());
  ASSERT_EQ(signals.ExitStatus(3), 3);
  ASSERT_EQ(raise(SIGHUP), 0);  // caught: the test program goes on
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(TerminationSignals::Number(), SIGHUP);  // the first one counts
  EXPECT_TRUE(signals.Pending());
  EXPECT_EQ(signals.Description(), u"シグナル 1");
  EXPECT_EQ(signals.ExitStatus(3), 128 + SIGHUP);
  char bytes[8];
  EXPECT_EQ(read(TerminationSignals::NotifyDescriptor(), bytes, sizeof bytes), 2);
}

}  // namespace
}  // namespace norvex
