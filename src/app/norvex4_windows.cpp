// norvex4 for Windows: builds the Win32 platform objects and hands them to the program.

#include <windows.h>

// <windows.h> names these as macros; the window interface has methods of these names.
#undef MessageBox
#undef Yield

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/program.h"
#include "platform/common/odbc/odbc_database.h"
#include "platform/common/window/message_boxes.h"
#include "platform/windows/win32_charset.h"
#include "platform/windows/win32_desktop.h"
#include "platform/windows/win32_system.h"
#include "platform/windows/win32_window.h"
#include "platform/windows/winhttp_downloader.h"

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

// NORVEX_ODBC_DRIVER names the driver; otherwise the Access driver of this bitness that the
// machine has: Windows' own Jet driver only serves 32-bit programs, and the Access Database
// Engine registers under another name.
std::string DriverName(const Environment& environment) {
  if (auto name = environment.Variable("NORVEX_ODBC_DRIVER"); name && !name->empty()) {
    return *name;
  }
  return norvex::ChooseAccessDriver(norvex::InstalledOdbcDrivers(), sizeof(void*) == 8);
}

// The Win32 window on the desktop of an interactive window station.
class Win32Screen : public norvex::Screen {
 public:
  Win32Screen(const norvex::Environment& environment, std::function<bool()> stop_requested)
      : environment_(environment), stop_requested_(std::move(stop_requested)) {}

  bool Available() override { return InteractiveDesktop(); }

  // A desktop that cannot take a window (no display behind it) counts as none for AUTO.
  std::unique_ptr<norvex::Window> MakeWindow(bool unattended) override {
    try {
      auto window = std::make_unique<norvex::Win32Window>();
      if (unattended) window->SetUnansweredTimeout(norvex::UnansweredTimeout(environment_));
      shown_ = window.get();
      return window;
    } catch (const std::runtime_error&) {
      if (!unattended) throw;
      return nullptr;
    }
  }

  // The browser-driven fetch starts the browser and types into its window on this desktop.
  norvex::Desktop* desktop() override {
    if (!desktop_) {
      desktop_ = std::make_unique<norvex::Win32Desktop>();
      // The fetch's pauses would hold an end request back for up to a minute.
      desktop_->SetStopRequest(stop_requested_);
    }
    return desktop_.get();
  }

  void WatchEndRequests(norvex::Window&, std::function<void()> notice) override {
    shown_->SetEndRequestHandler(std::move(notice));
  }

 private:
  const norvex::Environment& environment_;
  std::function<bool()> stop_requested_;
  norvex::Win32Window* shown_ = nullptr;
  std::unique_ptr<norvex::Win32Desktop> desktop_;
};

}  // namespace

int wmain() {
  return norvex::RunGuarded([] {
    ShareParentConsole();
    norvex::Win32Environment environment;
    norvex::Win32Clock clock;
    norvex::Win32Shell shell;
    norvex::Win32Charset charset;
    norvex::Win32EndRequests end_requests;
    norvex::WinHttpDownloader downloader;
    downloader.SetStopRequest([&end_requests] { return end_requests.Pending(); });
    norvex::OdbcEngine database(DriverName(environment));
    Win32Screen screen(environment, [&end_requests] { return end_requests.Pending(); });
    return norvex::RunProgram(
        {environment, clock, shell, charset, downloader, database, end_requests, &screen,
         "norvex4: no desktop to show the window on; start it from the desktop, or with "
         "AUTO for an unattended run\n"});
  });
}
