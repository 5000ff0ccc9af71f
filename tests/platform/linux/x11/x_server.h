#pragma once
// An X server of a test's own: Xvfb on a free display number, with or without a window manager.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
  pid_t xvfb_ = 0;
  pid_t manager_ = 0;
  std::string display_;
};

// Whether a key of the display's keyboard map carries the keysym.
bool KeyboardMapCarries(const std::string& display, unsigned long keysym);

// Starts args[0] (a path) with args in dir, the environment changed by changes (a value of
// nullopt removes the variable), standard output and error appended to output when given.
pid_t StartChild(const std::vector<std::string>& args, const std::filesystem::path& dir,
                 const std::map<std::string, std::optional<std::string>>& changes,
                 const std::filesystem::path& output = {});
// Waits at most timeout_ms for the child; its exit status (128 + N for signal N), or nullopt
// when it still runs (then it is killed and reaped).
std::optional<int> WaitForChild(pid_t pid, int timeout_ms);
// Stops a child with SIGTERM, then SIGKILL after a while, and reaps it.
void StopChild(pid_t pid);

}  // namespace norvex::testing
