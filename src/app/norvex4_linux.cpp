// norvex4: picks the platform implementations and starts Form1. Built without Qt
// (NORVEX_WITH_QT unset) it runs only unattended, on the headless window.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "acquire/window_host.h"
#include "base/names.h"
#include "base/text.h"
#include "platform/common/headless/headless_window.h"
#include "platform/linux/curl/curl_downloader.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "platform/linux/system/system_services.h"
#include "platform/linux/system/termination.h"
#include "shell/form1.h"

#if NORVEX_WITH_QT
#include <QApplication>
#include <QSocketNotifier>

#include "platform/linux/qt/qt_window.h"
#include "platform/linux/x11/display.h"
#include "platform/linux/x11/x11_desktop.h"
#endif

namespace {

#if NORVEX_WITH_QT
// How long an unattended run's message box waits for an answer before it takes its first
// button: 60 s, or the whole seconds of NORVEX_MESSAGE_TIMEOUT (for tests).
std::chrono::milliseconds UnansweredTimeout(const norvex::Environment& environment) {
  const std::optional<std::string> value = environment.Variable("NORVEX_MESSAGE_TIMEOUT");
  if (value && !value->empty() && value->size() <= 6 &&
      std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int seconds = std::stoi(*value);
    if (seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(60);
}
#endif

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
    // Nothing this process starts (the opener of the log, a browser) gets the password.
    environment.TakePrivately(norvex::kPasswordVariable);
    const bool unattended = norvex::WantsUnattendedRun(environment);
#if NORVEX_WITH_QT
    const bool display = norvex::DisplayAvailable(environment);
    if (!display && !unattended) {
      std::fputs(
          "norvex4: no display to show the window on; start it from the desktop, or with AUTO "
          "for an unattended run\n",
          stderr);
      return 2;
    }
#else
    const bool display = false;
    if (!unattended) {
      std::fputs("norvex4: built without a window; start it with AUTO for an unattended run\n",
                 stderr);
      return 2;
    }
#endif

    norvex::SystemClock clock;
    norvex::XdgShell shell;
    norvex::IconvCharset charset;
    norvex::CurlDownloader downloader;
    // A stalled transfer would hold a termination signal back for up to its time limit.
    downloader.SetStopRequest([] { return norvex::TerminationSignals::Pending() != 0; });
    norvex::SqliteEngine database;

    auto run = [&](norvex::Window& window, norvex::Desktop* desktop) {
      // The form registers for the window's events and shows the window at the end of Load.
      norvex::Form1 form(norvex::Platform{window, downloader, database, charset, shell, clock,
                                          environment, desktop});
      form.Load();
      return norvex::TerminationSignals::ExitStatus(window.Run());
    };

    norvex::TerminationSignals::Install();
    if (!display) {
      // Unattended without a screen: message boxes go to the log and take their first button.
      // The batch's yields are where a termination signal is noticed.
      norvex::HeadlessWindow window;
      window.SetYieldHook([&window] { CloseOnTerminationSignal(window); });
      return run(window, nullptr);
    }
#if NORVEX_WITH_QT
    QApplication application(argc, argv);
    norvex::QtWindow window;
    if (unattended) window.SetUnansweredTimeout(UnansweredTimeout(environment));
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
#endif
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "norvex4: %s\n", failure.what());
    return 1;
  }
}
