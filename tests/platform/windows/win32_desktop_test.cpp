// The Windows desktop for the browser-driven fetch: processes, their windows, keystrokes.

#include "platform/windows/win32_desktop.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/test_support.h"

// <windows.h> names these as macros; the window interface has methods of these names.
#undef MessageBox
#undef Yield

namespace norvex {
namespace {

// Starts real programs through Win32Desktop and checks what it reports against what Windows itself
// says. Start gives an id that the later calls take, and the keystroke test also uses it as the
// Windows process id. WaitForExit polls ExitCode and returns the value from that very call,
// because a second call would give 0 in place of the code. If the wait ends without a code, the
// result is nullopt, which equals no expected number.
std::optional<int> WaitForExit(Win32Desktop& desktop, int64_t id) {
  std::optional<int> code;
  testing::WaitUntil([&] { return (code = desktop.ExitCode(id)).has_value(); });
  return code;
}

TEST(Win32Desktop, StartedProgramsReportTheirExitCodeOnce) {
  Win32Desktop desktop;
  const int64_t id = desktop.Start("cmd /c exit 3");
  EXPECT_EQ(WaitForExit(desktop, id), 3);
  EXPECT_EQ(desktop.ExitCode(id), 0);  // reported already: unknown from now on
  EXPECT_EQ(desktop.ExitCode(987654), 0);
}

// The child exits with 7 or 5 only if it sees the variable. The second variable shows that the
// rest of the environment is still handed on.
TEST(Win32Desktop, TheDatabasePasswordStaysOutOfStartedPrograms) {
  SetEnvironmentVariableW(L"NORVEX_DB_PASSWORD", L"secret");
  SetEnvironmentVariableW(L"NORVEX_TEST_KEEP", L"1");
  Win32Desktop desktop;
  EXPECT_EQ(WaitForExit(desktop, desktop.Start("cmd /c if defined NORVEX_DB_PASSWORD exit 7")), 0);
  EXPECT_EQ(WaitForExit(desktop, desktop.Start("cmd /c if defined NORVEX_TEST_KEEP exit 5")), 5);
}

TEST(Win32Desktop, AProgramThatCannotStartIsAnError) {
  Win32Desktop desktop;
  try {
    desktop.Start("no-such-program-here.exe --x");
    ADD_FAILURE() << "started";
  } catch (const DesktopError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-program-here.exe"), std::string::npos);
  }
  EXPECT_THROW(desktop.Start("   "), DesktopError);
}

// Needs a desktop: under Wine, an X server.
TEST(Win32Desktop, KeysReachTheActivatedProgramsWindow) {
  Win32Desktop desktop;
  const int64_t id = desktop.Start("notepad.exe");
  ASSERT_TRUE(testing::WaitUntil([&] { return desktop.Activate(id); }));
  HWND front = nullptr;
  testing::WaitUntil([&] {
    // Another window may still be in front just after activation, so this polls until the front
    // one belongs to the started process.
    front = reinterpret_cast<HWND>(desktop.ForegroundWindow());
    DWORD owner = 0;
    GetWindowThreadProcessId(front, &owner);
    return owner == id;
  });
  wchar_t wide_title[256] = {};
  GetWindowTextW(front, wide_title, 256);
  char narrow_title[512] = {};
  // The expected title is in code page 932, at up to two bytes a character.
  WideCharToMultiByte(932, 0, wide_title, -1, narrow_title, 512, nullptr, nullptr);
  EXPECT_EQ(desktop.WindowTitle(reinterpret_cast<intptr_t>(front)), narrow_title);
  EXPECT_FALSE(desktop.WindowTitle(reinterpret_cast<intptr_t>(front)).empty());

  std::vector<KeyAction> keys;
  // "ab番組" loses 組 to the backspace, then Shift with c adds C: "ab番C".
  for (char32_t c : std::u32string(U"ab番組")) keys.push_back({false, NamedKey::kEnter, c, 0});
  keys.push_back({true, NamedKey::kBackspace, 0, 0});  // takes the last character back
  keys.push_back({false, NamedKey::kEnter, U'c', kShiftModifier});
  desktop.SendKeys(keys);
  HWND edit = FindWindowExW(front, nullptr, L"Edit", nullptr);
  ASSERT_NE(edit, nullptr);
  std::wstring text;
  testing::WaitUntil([&] {
    wchar_t buffer[64] = {};
    SendMessageW(edit, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buffer));
    text = buffer;
    return text == L"ab番C";
  });
  EXPECT_EQ(text, L"ab番C");
  TerminateProcess(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)), 0);
}

}  // namespace
}  // namespace norvex
