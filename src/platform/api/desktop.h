#pragma once
// Processes, windows and keystrokes of the desktop, as the browser-driven fetch uses them.
// Implementations: X11 through libxdo (linux/x11/), Win32 (windows/), a scripted fake desktop in
// the tests.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {

// A program that could not be started; what() names the command and the reason.
class DesktopError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keys that have a name in the send-keys notation ("{F4}", "~", "{ENTER}").
enum class NamedKey : uint8_t {
  kEnter,
  kTab,
  kEscape,
  kBackspace,
  kDelete,
  kInsert,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kUp,
  kDown,
  kLeft,
  kRight,
  kF1,  // kF1 + n - 1 is F<n>, up to F16
  kF16 = kF1 + 15,
};

// Modifiers held while a key is pressed; bits of KeyAction::modifiers.
inline constexpr uint8_t kShiftModifier = 1;
inline constexpr uint8_t kCtrlModifier = 2;
inline constexpr uint8_t kAltModifier = 4;

// One key press: a named key or a character (any Unicode character, Japanese included), with the
// modifiers held down around it.
struct KeyAction {
  bool named = false;
  NamedKey key = NamedKey::kEnter;  // when named
  char32_t character = 0;           // when not named
  uint8_t modifiers = 0;
  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Starts a command line without a shell: it is split into program and arguments at blanks
  // (spaces and TABs), double quotes grouping. The quotes of a group are dropped ("" is an empty
  // argument), and two double quotes inside a group stand for one: prog "say ""hi""" passes
  // say "hi". A backslash is an ordinary character. The program's environment lacks the
  // database password. Returns the process id at once. Throws DesktopError when it cannot be
  // started.
  virtual int64_t Start(std::string_view command_line_utf8) = 0;
  // The exit code of a started process, or nullopt while it still runs; never blocks. A process
  // that is not known (never started here, or already reported) reads as ended with code 0.
  virtual std::optional<int> ExitCode(int64_t process_id) = 0;
  // Brings the process's top-level window to the front; false when it has none.
  virtual bool Activate(int64_t process_id) = 0;
  // The window in front, 0 if none.
  virtual intptr_t ForegroundWindow() = 0;
  // The window's title in code page 932 bytes, at most 999 of them; empty when it has none.
  virtual std::string WindowTitle(intptr_t window) = 0;
  // Queues the key presses to the window in front, in order; does not wait for them.
  virtual void SendKeys(std::span<const KeyAction> keys) = 0;
  virtual void Sleep(int milliseconds) = 0;
};

}  // namespace norvex
