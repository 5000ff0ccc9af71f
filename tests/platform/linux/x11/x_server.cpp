/*
 * Runs a private Xvfb, optionally with openbox on it, and inspects the display through short-lived
 * Xlib connections. The constructor forks Xvfb, learns the display number through a pipe, and only
 * then starts the manager, which needs that number in DISPLAY. Both process ids stay with the
 * object so that the destructor can stop them.
 */
#include "tests/platform/linux/x11/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace norvex::testing {

namespace fs = std::filesystem;

namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";
constexpr char kOpenbox[] = "/usr/bin/openbox";

// Whether a window manager's check window on the root window is alive.
bool ManagerRuns(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool runs = false;
  // The call also succeeds when the property is absent, with a count of 0, so the count decides.
  if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    runs = true;
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return runs;
}

}  // namespace

bool XServer::Installed(Manager manager) {
  if (!fs::exists(kXvfb)) return false;
  return manager == Manager::kNone || fs::exists(kOpenbox);
}

XServer::XServer(Manager manager) {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe");
  xvfb_ = fork();
  if (xvfb_ == 0) {
    close(ready[0]);
    const std::string fd = std::to_string(ready[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The write end of the pipe stays open across the exec, and its number is passed as text for
    // Xvfb to write to.
    execl(kXvfb, kXvfb, "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
          "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, the read below meets end of file if Xvfb exits without writing;
  // otherwise it would block forever.
  close(ready[1]);
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  char c = 0;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(ready[0]);
  if (number.empty()) {
    StopChild(xvfb_);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
  if (manager == Manager::kOpenbox) StartManager(number);
}

void XServer::StartManager(const std::string& number) {
  const fs::path log = fs::temp_directory_path() / ("norvex-openbox-" + number + ".log");
  std::string said;
  // Under load openbox may fail to open a display that has just come up; another start finds
  // it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    manager_ = StartChild({kOpenbox, "--sm-disable"}, fs::temp_directory_path(),
                          {{"DISPLAY", display_}}, log);
    int status = 0;
    bool ended = false;
    // An early exit ends the wait too. waitpid then has already reaped the child, so StopChild
    // below is only for one still running.
    WaitUntil([&] {
      ended = waitpid(manager_, &status, WNOHANG) == manager_;
      return ended || ManagerRuns(display_);
    });
    std::error_code ec;
    said = fs::exists(log, ec) ? ReadFile(log) : "";
    fs::remove(log, ec);
    if (!ended && ManagerRuns(display_)) return;
    if (!ended) StopChild(manager_);
    manager_ = 0;
    said = "status " + std::to_string(status) + ": " + said;
  }
  // The constructor is still running, so a throw skips the destructor and Xvfb has to be stopped
  // here.
  StopChild(xvfb_);
  throw std::runtime_error("openbox did not take the screen (" + said + ")");
}

XServer::~XServer() {
  if (manager_ > 0) StopChild(manager_);
  StopChild(xvfb_);
}

bool KeyboardMapCarries(const std::string& display_name, unsigned long keysym) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  bool found = false;
  // The map is one flat array with per keysyms for each keycode: keycodes 8 to 255 with 7 each
  // give 248 * 7 = 1736 entries.
  for (int i = 0; map != nullptr && i < (max - min + 1) * per; ++i)
    found = found || map[i] == keysym;
  if (map != nullptr) XFree(map);
  XCloseDisplay(display);
  return found;
}

}  // namespace norvex::testing
