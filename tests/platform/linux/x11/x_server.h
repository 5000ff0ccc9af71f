#pragma once
// An X server of a test's own: Xvfb on a free display number, with or without a window manager.

#include <sys/types.h>

#include <string>

#include "tests/support/child_process.h"

namespace norvex::testing {

class XServer {
 public:
  enum class Manager { kNone, kOpenbox };

  // Whether the programs that a server with this manager needs are installed.
  static bool Installed(Manager manager);

  // Starts Xvfb and, for kOpenbox, openbox, and returns once the manager has taken the screen.
  // Throws std::runtime_error when either does not come up.
  explicit XServer(Manager manager);
  // Ends the programs it started.
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

 private:
  // Starts openbox on the display numbered number; throws when it does not take the screen.
  void StartManager(const std::string& number);

  pid_t xvfb_ = 0;
  pid_t manager_ = 0;
  std::string display_;
};

// Whether a key of the display's keyboard map carries the keysym.
bool KeyboardMapCarries(const std::string& display, unsigned long keysym);

}  // namespace norvex::testing
