#include "platform/linux/x11/display.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

TEST(DisplayAvailable, ScreenlessPlatformsAndUnreachableServersAreNoDisplay) {
  struct Case {
    const char* qpa;      // nullptr: not set
    const char* display;  // nullptr: not set
    bool want;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"offscreen", ":0", false},
      {"minimal", nullptr, false},
      {"vnc:size=800x600", nullptr, false},
      {"xcb", nullptr, true},  // named by the user: Qt reports it if it cannot be had
      {nullptr, "", false},
      // No X server listens there: Qt would abort before anything is logged.
      {nullptr, ":97", false},
      {nullptr, "/nonexistent/socket:0", false},
  };
  for (const Case& c : cases) {
    testing::FakeEnvironment env;
    if (c.qpa) env.variables["QT_QPA_PLATFORM"] = c.qpa;
    if (c.display) env.variables["DISPLAY"] = c.display;
    EXPECT_EQ(DisplayAvailable(env), c.want)
        << (c.qpa ? c.qpa : "-") << " " << (c.display ? c.display : "-");
  }
}

}  // namespace
}  // namespace norvex
