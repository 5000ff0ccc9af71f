// norvex4: picks the platform implementations and starts Form1.

#include <QApplication>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/curl/curl_downloader.h"
#include "platform/headless/headless_window.h"
#include "platform/iconv/iconv_charset.h"
#include "platform/qt/display.h"
#include "platform/qt/qt_window.h"
#include "platform/sqlite/sqlite_database.h"
#include "platform/system/system_services.h"
#include "shell/form1.h"

namespace {

using norvex::Environment;

bool WantsUnattendedRun(const Environment& environment) {
  std::string command_line = environment.CommandLine();
  std::transform(command_line.begin(), command_line.end(), command_line.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return command_line.find("AUTO") != std::string::npos;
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

    auto run = [&](norvex::Window& window) {
      // The form registers for the window's events and shows the window at the end of Load.
      norvex::Form1 form(
          norvex::Platform{window, downloader, database, charset, shell, clock, environment});
      form.Load();
      return window.Run();
    };

    if (!display) {
      // Unattended without a screen: message boxes go to the log and take their first button.
      norvex::HeadlessWindow window;
      return run(window);
    }
    QApplication application(argc, argv);
    norvex::QtWindow window;
    return run(window);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "norvex4: %s\n", failure.what());
    return 1;
  }
}
