#pragma once
// The desktop of an X server, driven through libxdo: windows are found by their _NET_WM_PID,
// activated through the window manager when one runs and focused directly when none does, and
// keystrokes go in through the XTEST extension to the window that has the focus.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/api/charset.h"
#include "platform/api/desktop.h"

namespace norvex {

class X11Desktop : public Desktop {
 public:
  // Connects to the X server that DISPLAY names; throws DesktopError when it cannot. Titles are
  // converted to code page 932 through charset, which must outlive the desktop.
  explicit X11Desktop(const Charset& charset);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  int64_t Start(std::string_view command_line_utf8) override;
  std::optional<int> ExitCode(int64_t process_id) override;
  // Takes the topmost viewable top-level window that carries the id of the process or of a
  // process below it (a launcher's browser); waits up to a second for a window manager to
  // make it active.
  bool Activate(int64_t process_id) override;
  // The active window as the window manager reports it; without one, the top-level window that
  // holds the input focus (or lies under the pointer when the focus follows it).
  intptr_t ForegroundWindow() override;
  // _NET_WM_NAME, or WM_NAME when a window has no UTF-8 title; cut at a whole character.
  std::string WindowTitle(intptr_t window) override;
  void SendKeys(std::span<const KeyAction> keys) override;
  void Sleep(int milliseconds) override;

  // What the release of idle spare keycodes reads the time from; a test steps it.
  using IdleClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetIdleClock(IdleClock now);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvex
