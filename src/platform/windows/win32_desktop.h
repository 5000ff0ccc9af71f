#pragma once
// The desktop for the browser-driven fetch on Windows: CreateProcessW, the process's top-level
// window, the foreground window's title, keystrokes through SendInput.

#include <cstdint>
#include <map>

#include "platform/api/desktop.h"

namespace norvex {

class Win32Desktop : public Desktop {
 public:
  Win32Desktop() = default;
  ~Win32Desktop() override;
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;

  int64_t Start(std::string_view command_line_utf8) override;
  std::optional<int> ExitCode(int64_t process_id) override;
  bool Activate(int64_t process_id) override;
  intptr_t ForegroundWindow() override;
  // As GetWindowTextA on a Japanese system reads it: code page 932, at most 999 bytes, never
  // ending in the first half of a character.
  std::string WindowTitle(intptr_t window) override;
  void SendKeys(std::span<const KeyAction> keys) override;
  void Sleep(int milliseconds) override;

 private:
  std::map<int64_t, void*> processes_;  // process id to its handle
};

}  // namespace norvex
