// norvex4 for Windows: picks the Win32 platform implementations and starts Form1.

#include <windows.h>

// <windows.h> names these as macros; the window interface has methods of these names.
#undef MessageBox
#undef Yield

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "acquire/window_host.h"
#include "base/names.h"
#include "base/text.h"
#include "platform/common/headless/headless_window.h"
#include "platform/common/odbc/odbc_database.h"
#include "platform/windows/win32_charset.h"
#include "platform/windows/win32_desktop.h"
#include "platform/windows/win32_system.h"
#include "platform/windows/win32_window.h"
#include "platform/windows/winhttp_downloader.h"
#include "shell/form1.h"

namespace {

using norvex::Environment;

// Whether windows can be shown to a person: false in the window station of a scheduled task
// that runs whether the user is logged on or not, or of a service.
bool InteractiveDesktop() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return true;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Started from a console (a scheduler's batch file, cmd), the program shares it: its messages
// reach it, and Ctrl+C there reaches the program.
void ShareParentConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (GetStdHandle(STD_ERROR_HANDLE) == nullptr) {
    [[maybe_unused]] FILE* err = _wfreopen(L"CONOUT$", L"w", stderr);
  }
}

// The 64-bit build needs the 64-bit Access driver (Access Database Engine 2010 or later); the
// Jet driver of old is 32-bit only. NORVEX_ODBC_DRIVER names another one.
std::string DriverName(const Environment& environment) {
  if (auto name = environment.Variable("NORVEX_ODBC_DRIVER"); name && !name->empty()) {
    return *name;
  }
  return sizeof(void*) == 8 ? "Microsoft Access Driver (*.mdb, *.accdb)" : norvex::kAccessDriver;
}

// Ends the process through the window's exit sequence once an end request has come, with a
// log line that names it.
void CloseOnEndRequest(norvex::Window& window) {
  static bool closing = false;
  const norvex::EndRequest request = norvex::EndRequests::Pending();
  if (request == norvex::EndRequest::kNone || closing) return;
  closing = true;
  norvex::Log(window, u"終了の要求 (" + std::u16string(norvex::EndRequests::Name(request)) +
                          u") を受けました");
  window.Close();
}

}  // namespace

int wmain() {
  try {
    ShareParentConsole();
    norvex::Win32Environment environment;
    // Nothing this process starts (the opener of the log, a browser) gets the password.
    environment.TakePrivately(norvex::kPasswordVariable);
    const bool unattended = norvex::WantsUnattendedRun(environment);
    const bool visible_desktop = InteractiveDesktop();
    if (!visible_desktop && !unattended) {
      std::fputs(
          "norvex4: no desktop to show the window on; start it from the desktop, or with "
          "AUTO for an unattended run\n",
          stderr);
      return 2;
    }

    norvex::Win32Clock clock;
    norvex::Win32Shell shell;
    norvex::Win32Charset charset;
    norvex::WinHttpDownloader downloader;
    downloader.SetStopRequest(
        [] { return norvex::EndRequests::Pending() != norvex::EndRequest::kNone; });
    norvex::OdbcEngine database(DriverName(environment));

    auto run = [&](norvex::Window& window, norvex::Desktop* desktop) {
      // The form registers for the window's events and shows the window at the end of Load.
      norvex::Form1 form(norvex::Platform{window, downloader, database, charset, shell, clock,
                                          environment, desktop});
      form.Load();
      return norvex::EndRequests::ExitStatus(window.Run());
    };

    norvex::EndRequests::Install();
    // A desktop that cannot take a window (no display behind it) counts as none for AUTO.
    std::unique_ptr<norvex::Win32Window> shown;
    if (visible_desktop) {
      try {
        shown = std::make_unique<norvex::Win32Window>();
      } catch (const std::runtime_error&) {
        if (!unattended) throw;
      }
    }
    if (!shown) {
      // Unattended without a screen: message boxes go to the log and take their first button.
      // The batch's yields are where an end request is noticed.
      norvex::HeadlessWindow window;
      window.SetYieldHook([&window] { CloseOnEndRequest(window); });
      return run(window, nullptr);
    }
    norvex::Win32Window& window = *shown;
    window.SetEndRequestHandler([&window] { CloseOnEndRequest(window); });
    // The browser-driven fetch starts the browser and types into its window on this desktop.
    norvex::Win32Desktop desktop_services;
    return run(window, &desktop_services);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "norvex4: %s\n", failure.what());
    return 1;
  }
}
