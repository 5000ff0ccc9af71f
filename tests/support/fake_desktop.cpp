/*
 * Plays a desktop with one browser and records each call made on it. The test's script fields
 * decide what the browser shows and does, and Sleep only adds to elapsed_ms, which picks the
 * current title. Start makes the browser run, Activate brings it to the front, and only then do
 * keys from SendKeys act on it. The save box stays open between SendKeys calls, so Ctrl+S, the
 * name and Enter may come separately. After Alt+F4 the process lingers until ExitCode has been
 * read often enough.
 */
#include "tests/support/fake_desktop.h"

#include <algorithm>
#include <fstream>

namespace norvex::testing {

namespace {

// The lead byte tells the length and each following byte carries six bits: U+756A becomes E7 95
// AA.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Both tables are indexed by the enum value, so their order has to follow NamedKey. F4 is kF1 + 3
// and reads kF[3].
const char* KeyName(NamedKey key) {
  static const char* const kNames[] = {"ENTER", "TAB",  "ESC",  "BS", "DEL",  "INS",  "HOME",
                                       "END",   "PGUP", "PGDN", "UP", "DOWN", "LEFT", "RIGHT"};
  const int index = static_cast<int>(key);
  if (index < static_cast<int>(NamedKey::kF1)) return kNames[index];
  static const char* const kF[] = {"F1", "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                   "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16"};
  return kF[index - static_cast<int>(NamedKey::kF1)];
}

constexpr NamedKey kF4 = static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + 3);

// Other modifiers may be held too, so Ctrl+Shift+S also counts.
bool IsCtrlS(const KeyAction& k) {
  return !k.named && (k.modifiers & kCtrlModifier) != 0 &&
         (k.character == 's' || k.character == 'S');
}

}  // namespace

std::string DescribeKeys(std::span<const KeyAction> keys) {
  std::string text;
  for (const KeyAction& k : keys) {
    if (k.modifiers & kShiftModifier) text += '+';
    if (k.modifiers & kCtrlModifier) text += '^';
    if (k.modifiers & kAltModifier) text += '%';
    if (k.named) {
      text += '{';
      text += KeyName(k.key);
      text += '}';
    } else {
      AppendUtf8(text, k.character);
    }
  }
  return text;
}

std::u16string FakeDesktop::CurrentTitle() const {
  const TitleFrom* shown = nullptr;
  for (const TitleFrom& t : titles) {
    // The list need not be sorted. On equal times the later entry wins, so a ShowTitle at elapsed
    // time 0 replaces the default title that also starts at 0.
    if (t.from_ms <= elapsed_ms && (shown == nullptr || t.from_ms >= shown->from_ms)) shown = &t;
  }
  return shown ? shown->title : std::u16string();
}

int FakeDesktop::Count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

std::vector<std::string> FakeDesktop::SentTexts() const {
  std::vector<std::string> texts;
  for (const auto& keys : sent) texts.push_back(DescribeKeys(keys));
  return texts;
}

int64_t FakeDesktop::Start(std::string_view command_line_utf8) {
  calls.push_back("start");
  command_lines.emplace_back(command_line_utf8);
  // The call and its command line are recorded before the throw, so a failed start shows in the
  // record too.
  if (start_failure) {
    throw DesktopError("cannot start \"" + std::string(command_line_utf8) +
                       "\": " + *start_failure);
  }
  running = true;
  return started_process;
}

std::optional<int> FakeDesktop::ExitCode(int64_t process_id) {
  calls.push_back("exit?");
  if (process_id != started_process || !running) return 0;
  // Only reads after the close are counted. With reads_before_exit at 2, the first two still find
  // the process and the third returns 0.
  if (!closed_ || reads_after_close_ < reads_before_exit) {
    if (closed_) ++reads_after_close_;
    return std::nullopt;
  }
  running = false;
  return 0;
}

bool FakeDesktop::Activate(int64_t process_id) {
  calls.push_back("activate");
  if (process_id != started_process || !running || closed_ || !browser_has_window) return false;
  foreground = kBrowserWindow;
  return true;
}

intptr_t FakeDesktop::ForegroundWindow() {
  calls.push_back("front");
  return foreground;
}

std::string FakeDesktop::WindowTitle(intptr_t window) {
  calls.push_back("title");
  std::u16string title;
  if (window == kBrowserWindow && running && !closed_) title = CurrentTitle();
  if (window == kOtherWindow) title = other_title;
  std::string bytes = charset_.TextToSJis(title);
  // The limit counts converted bytes, not characters: 500 two-byte characters make 1000 bytes and
  // lose the last byte.
  if (bytes.size() > 999) bytes.resize(999);
  return bytes;
}

void FakeDesktop::SendKeys(std::span<const KeyAction> keys) {
  // Recorded whatever window is in front, so keys that miss the browser can be seen in a test as
  // well.
  sent.emplace_back(keys.begin(), keys.end());
  calls.push_back("keys " + DescribeKeys(keys));
  if (foreground == kBrowserWindow && running && !closed_) {
    for (const KeyAction& k : keys) {
      if (IsCtrlS(k)) {
        // An empty name, unlike nullopt, means the box is open. A second Ctrl+S starts the name
        // afresh.
        typing_ = std::string();
      } else if (k.named && k.key == kF4 && k.modifiers == kAltModifier) {
        closed_ = true;
        typing_.reset();
        foreground = kOtherWindow;
        // Keys after Alt+F4 in the same call stay in the record but reach no window.
        break;
      } else if (typing_ && k.named && k.key == NamedKey::kEnter && k.modifiers == 0) {
        // A typed "/tmp/a" with the suffix ".html" is saved as "/tmp/a.html". Text typed while no
        // box is open is ignored.
        const std::filesystem::path file = *typing_ + saved_suffix;
        if (may_save && !may_save(file)) {
          refused_saves.push_back(file);
        } else {
          std::ofstream(file, std::ios::binary) << page;
          saved_files.push_back(file);
        }
        // The box closes after a refused save too, so another try needs a new Ctrl+S.
        typing_.reset();
      } else if (typing_ && !k.named && (k.modifiers & (kCtrlModifier | kAltModifier)) == 0) {
        AppendUtf8(*typing_, k.character);
      }
    }
  }
  // Comes last, so the hook already finds the files saved or the browser closed by these keys.
  if (on_keys) on_keys(*this, keys);
}

void FakeDesktop::Sleep(int milliseconds) {
  calls.push_back("sleep " + std::to_string(milliseconds));
  sleeps.push_back(milliseconds);
  elapsed_ms += milliseconds;
}

}  // namespace norvex::testing
