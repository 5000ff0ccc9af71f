// norvex4: picks the platform implementations and starts Form1.

#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "base/text.h"
#include "base/window_log.h"
#include "platform/curl/curl_downloader.h"
#include "platform/headless/headless_window.h"
#include "platform/iconv/iconv_charset.h"
#include "platform/qt/display.h"
#include "platform/qt/qt_window.h"
#include "platform/sqlite/sqlite_database.h"
#include "platform/system/system_services.h"
#include "platform/system/termination.h"
#include "platform/x11/x11_desktop.h"
#include "shell/form1.h"

namespace {

using norvex::Environment;

bool WantsUnattendedRun(const Environment& environment) {
  std::string command_line = environment.CommandLine();
  std::transform(command_line.begin(), command_line.end(), command_line.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return command_line.find("AUTO") != std::string::npos;
}

// Ends the process through the window's exit sequence once a termination signal has come, with
// a log line that names it.
void CloseOnTerminationSignal(norvex::Window& window) {
  static bool closing = false;
  const int number = norvex::TerminationSignals::Pending();
  if (number == 0 || closing) return;
  closing = true;
  norvex::Log(window, u"終了の要求 (シグナル " + norvex::Decimal(number) + u") を受けました");
  window.Close();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    norvex::SystemEnvironment environment(argc, argv);
    const bool unattended = WantsUnattendedRun(environment);
    const bool display = norvex::DisplayAvailable(environment);
    if (!display && !unattended) {
      std::fputs(
          "norvex4: no display to show the window on; start it from the desktop, or with AUTO "
          "for an unattended run\n",
          stderr);
      return 2;
    }

    norvex::SystemClock clock;
    norvex::XdgShell shell;
    norvex::IconvCharset charset;
    norvex::CurlDownloader downloader;
    norvex::SqliteEngine database;

    auto run = [&](norvex::Window& window, norvex::Desktop* desktop) {
      // The form registers for the window's events and shows the window at the end of Load.
      norvex::Form1 form(norvex::Platform{window, downloader, database, charset, shell, clock,
                                          environment, desktop});
      form.Load();
      return window.Run();
    };

    norvex::TerminationSignals::Install();
    if (!display) {
      // Unattended without a screen: message boxes go to the log and take their first button.
      // The batch's yields are where a termination signal is noticed.
      norvex::HeadlessWindow window;
      window.SetYieldHook([&window] { CloseOnTerminationSignal(window); });
      return run(window, nullptr);
    }
    QApplication application(argc, argv);
    norvex::QtWindow window;
    // The browser-driven fetch drives the X server's windows; a display that is not X (a
    // Wayland session without Xwayland) runs without it, and the fetch says so in the log.
    std::unique_ptr<norvex::X11Desktop> desktop;
    try {
      desktop = std::make_unique<norvex::X11Desktop>(charset);
    } catch (const norvex::DesktopError& failure) {
      std::fprintf(stderr, "norvex4: %s\n", failure.what());
    }
    QSocketNotifier notifier(norvex::TerminationSignals::NotifyDescriptor(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&window] {
      char drained[16];
      while (read(norvex::TerminationSignals::NotifyDescriptor(), drained, sizeof drained) > 0) {
      }
      CloseOnTerminationSignal(window);
    });
    return run(window, desktop.get());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "norvex4: %s\n", failure.what());
    return 1;
  }
}
