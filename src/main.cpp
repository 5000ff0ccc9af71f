// norvex4: picks the platform implementations and starts Form1. Built without Qt
// (NORVEX_WITH_QT unset) it runs only unattended, on the headless window.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "acquire/window_host.h"
#include "base/text.h"
#include "platform/curl/curl_downloader.h"
#include "platform/headless/headless_window.h"
#include "platform/iconv/iconv_charset.h"
#include "platform/sqlite/sqlite_database.h"
#include "platform/system/system_services.h"
#include "platform/system/termination.h"
#include "shell/form1.h"

#if NORVEX_WITH_QT
#include <QApplication>
#include <QSocketNotifier>

#include "platform/qt/display.h"
#include "platform/qt/qt_window.h"
#endif

namespace {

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
    norvex::SqliteEngine database;

    auto run = [&](norvex::Window& window) {
      // The form registers for the window's events and shows the window at the end of Load.
      norvex::Form1 form(
          norvex::Platform{window, downloader, database, charset, shell, clock, environment});
      form.Load();
      return window.Run();
    };

    norvex::TerminationSignals::Install();
    if (!display) {
      // Unattended without a screen: message boxes go to the log and take their first button.
      // The batch's yields are where a termination signal is noticed.
      norvex::HeadlessWindow window;
      window.SetYieldHook([&window] { CloseOnTerminationSignal(window); });
      return run(window);
    }
#if NORVEX_WITH_QT
    QApplication application(argc, argv);
    norvex::QtWindow window;
    QSocketNotifier notifier(norvex::TerminationSignals::NotifyDescriptor(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&window] {
      char drained[16];
      while (read(norvex::TerminationSignals::NotifyDescriptor(), drained, sizeof drained) > 0) {
      }
      CloseOnTerminationSignal(window);
    });
    return run(window);
#endif
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "norvex4: %s\n", failure.what());
    return 1;
  }
}
