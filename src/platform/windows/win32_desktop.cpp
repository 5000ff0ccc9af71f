/*
 * Starts programs, finds and activates their windows, and types into whichever window has the
 * focus. Start keeps a process handle under the process id, and ExitCode polls it and drops it
 * once the process has ended; the destructor closes those that remain. Activate looks windows up
 * by process id alone, without that table. SendKeys takes no window, so the caller must see to the
 * focus first.
 */
#include "platform/windows/win32_desktop.h"

#include <windows.h>

#include <vector>

#include "base/names.h"
#include "platform/common/process/command_line.h"
#include "platform/windows/win32_system.h"

namespace norvex {

namespace {

// An argument as CommandLineToArgvW and the C runtime read it back.
std::wstring Quoted(const std::wstring& argument) {
  // Backslashes are literal unless a quote follows, so C:\a\b needs no quoting. An empty argument
  // does, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  // Counts the run of backslashes not yet written, because how they are written depends on what
  // follows.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Double the run and add one to escape the quote: two backslashes and a quote become five
      // backslashes and a quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// This process's environment without the database password, as CreateProcessW takes it.
std::wstring ChildEnvironment() {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings == nullptr) return block;
  // The "=" keeps variables whose names merely begin the same; the comparison ignores case, as
  // Windows does for variable names.
  const std::wstring withheld = Utf8ToWide(kPasswordVariable) + L"=";
  for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring entry(p);
    if (_wcsnicmp(entry.c_str(), withheld.c_str(), withheld.size()) == 0) continue;
    block += entry;
    block.push_back(L'\0');
  }
  FreeEnvironmentStringsW(strings);
  // Each entry ends in a NUL and the block in one more, as in A=1 NUL B=2 NUL NUL. With no entries
  // two NULs are still needed.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Passed through EnumWindows' LPARAM: the id goes in, the window comes out, null if none matched.
struct FindWindow {
  DWORD process_id;
  HWND found = nullptr;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM data) {
  auto* find = reinterpret_cast<FindWindow*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Hidden windows and owned ones, such as dialogs, are passed over. TRUE continues the
  // enumeration and FALSE ends it at the first match.
  if (owner != find->process_id || !IsWindowVisible(window) ||
      GetWindow(window, GW_OWNER) != nullptr) {
    return TRUE;
  }
  find->found = window;
  return FALSE;
}

WORD VirtualKey(NamedKey key) {
  switch (key) {
    case NamedKey::kEnter:
      return VK_RETURN;
    case NamedKey::kTab:
      return VK_TAB;
    case NamedKey::kEscape:
      return VK_ESCAPE;
    case NamedKey::kBackspace:
      return VK_BACK;
    case NamedKey::kDelete:
      return VK_DELETE;
    case NamedKey::kInsert:
      return VK_INSERT;
    case NamedKey::kHome:
      return VK_HOME;
    case NamedKey::kEnd:
      return VK_END;
    case NamedKey::kPageUp:
      return VK_PRIOR;
    case NamedKey::kPageDown:
      return VK_NEXT;
    case NamedKey::kUp:
      return VK_UP;
    case NamedKey::kDown:
      return VK_DOWN;
    case NamedKey::kLeft:
      return VK_LEFT;
    case NamedKey::kRight:
      return VK_RIGHT;
    default:
      break;
  }
  // The remaining keys are function keys, which must be consecutive in NamedKey as they are in
  // Windows: kF5 is 4 past kF1 and gives VK_F5.
  const int f = static_cast<int>(key) - static_cast<int>(NamedKey::kF1);
  return static_cast<WORD>(VK_F1 + f);
}

INPUT Key(WORD virtual_key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

// wVk stays 0, as KEYEVENTF_UNICODE requires; the UTF-16 unit travels in wScan.
INPUT Unicode(wchar_t unit, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wScan = unit;
  input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
  return input;
}

// Pressed in this order and released in reverse, so that they nest around the key. VK_MENU is Alt.
constexpr struct {
  uint8_t bit;
  WORD key;
} kModifierKeys[] = {
    {kShiftModifier, VK_SHIFT}, {kCtrlModifier, VK_CONTROL}, {kAltModifier, VK_MENU}};

}  // namespace

Win32Desktop::~Win32Desktop() {
  // Closing a handle does not end its process; programs still running carry on.
  for (auto& [id, handle] : processes_) CloseHandle(handle);
}

int64_t Win32Desktop::Start(std::string_view command_line_utf8) {
  const std::vector<std::string> parts = SplitCommandLine(command_line_utf8);
  if (parts.empty())
    throw DesktopError("no program to start in \"" + std::string(command_line_utf8) + "\"");
  // One string that is split again by the child, so each part is quoted separately. It must be
  // writable, because CreateProcessW may modify it.
  std::wstring command_line;
  for (const std::string& part : parts) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line += Quoted(Utf8ToWide(part));
  }
  std::wstring environment = ChildEnvironment();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No application name: the program is searched for as the shell would, PATH included.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                      &process)) {
    // Read first, before another call can overwrite it.
    const DWORD error = GetLastError();
    wchar_t message[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   message, 512, nullptr);
    throw DesktopError("cannot start " + parts.front() + ": " + WideToUtf8(message) + " (" +
                       std::to_string(error) + ")");
  }
  CloseHandle(process.hThread);
  // While this handle is open, Windows keeps the exit code available and does not reuse the id.
  processes_[process.dwProcessId] = process.hProcess;
  return process.dwProcessId;
}

// nullopt while the process runs. The code can be fetched once: the entry is then erased, and an
// id not in the table gives 0.
std::optional<int> Win32Desktop::ExitCode(int64_t process_id) {
  auto it = processes_.find(process_id);
  if (it == processes_.end()) return 0;
  if (WaitForSingleObject(it->second, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(it->second, &code);
  CloseHandle(it->second);
  processes_.erase(it);
  return static_cast<int>(code);
}

bool Win32Desktop::Activate(int64_t process_id) {
  FindWindow find{static_cast<DWORD>(process_id)};
  EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&find));
  // EnumWindows' own result is no help here, since it is also FALSE when the callback stops at a
  // match.
  if (find.found == nullptr) return false;
  // A minimized window would otherwise stay minimized when brought to the foreground.
  if (IsIconic(find.found)) ShowWindow(find.found, SW_RESTORE);
  SetForegroundWindow(find.found);
  return true;
}

intptr_t Win32Desktop::ForegroundWindow() {
  return reinterpret_cast<intptr_t>(GetForegroundWindow());
}

std::string Win32Desktop::WindowTitle(intptr_t window) {
  constexpr size_t kMaxBytes = 999;
  HWND handle = reinterpret_cast<HWND>(window);
  const int length = GetWindowTextLengthW(handle);
  if (length <= 0) return {};
  std::wstring title(static_cast<size_t>(length) + 1, L'\0');
  // Cut to what was actually copied: the title may have changed since its length was read, and a
  // failure gives 0.
  title.resize(static_cast<size_t>(std::max(GetWindowTextW(handle, title.data(), length + 1), 0)));
  std::string bytes;
  for (wchar_t c : title) {
    char out[4];
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &c, 1, out, sizeof out, nullptr, &lossy);
    if (n <= 0 || lossy) {
      out[0] = '?';
      n = 1;
    }
    // Stops before a character that would not fit whole: at 998 bytes a two-byte character would
    // make 1000, so the title ends at 998.
    if (bytes.size() + static_cast<size_t>(n) > kMaxBytes) break;
    bytes.append(out, static_cast<size_t>(n));
  }
  return bytes;
}

// Collects the events for all keys and sends them in one SendInput call, so that the user's own
// input cannot fall between them.
void Win32Desktop::SendKeys(std::span<const KeyAction> keys) {
  std::vector<INPUT> inputs;
  for (const KeyAction& k : keys) {
    std::vector<INPUT> press;
    std::vector<INPUT> release;
    uint8_t modifiers = k.modifiers;
    WORD virtual_key = 0;
    if (k.named) {
      virtual_key = VirtualKey(k.key);
    } else if (modifiers != 0 && k.character < 0x80) {
      // A shortcut (Ctrl+A): the key that types the character, with the shift it needs.
      const SHORT scan = VkKeyScanW(static_cast<wchar_t>(k.character));
      // -1 means the keyboard layout has no key for the character; it is then sent as Unicode
      // below, within the modifiers.
      if (scan != -1) {
        // The low byte is the key and bit 0x100 means Shift: on a US layout "A" gives 0x141, key
        // 0x41 with Shift.
        virtual_key = static_cast<WORD>(scan & 0xFF);
        if ((scan & 0x100) != 0) modifiers |= kShiftModifier;
      }
    }
    for (const auto& m : kModifierKeys) {
      if ((modifiers & m.bit) != 0) inputs.push_back(Key(m.key, false));
    }
    if (virtual_key != 0) {
      inputs.push_back(Key(virtual_key, false));
      inputs.push_back(Key(virtual_key, true));
    } else {
      // Any character as itself, beyond the keyboard's own: one or two UTF-16 units.
      std::wstring units;
      if (k.character >= 0x10000) {
        // U+1F600 leaves 0xF600; its upper bits 0x3D give 0xD83D, its lower ten bits 0x200 give
        // 0xDE00.
        const char32_t v = k.character - 0x10000;
        units = {static_cast<wchar_t>(0xD800 + (v >> 10)),
                 static_cast<wchar_t>(0xDC00 + (v & 0x3FF))};
      } else {
        units = {static_cast<wchar_t>(k.character)};
      }
      for (wchar_t unit : units) {
        inputs.push_back(Unicode(unit, false));
        inputs.push_back(Unicode(unit, true));
      }
    }
    for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
      if ((modifiers & it->bit) != 0) inputs.push_back(Key(it->key, true));
    }
  }
  if (!inputs.empty()) SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Negative times count as 0; cast unclamped, -1 would become INFINITE.
void Win32Desktop::Sleep(int milliseconds) {
  ::Sleep(static_cast<DWORD>(std::max(milliseconds, 0)));
}

}  // namespace norvex
