// tv_grab_jp_norvex4: the XMLTV grabber on the same import. Builds the Linux platform objects
// without a window and hands them to the program; the browser fetch gets the X desktop when a
// display is there.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/linux_services.h"
#include "app/program.h"
#include "platform/linux/sqlite/guide_file.h"

#if NORVEX_WITH_X11
#include "platform/linux/x11/display.h"
#include "platform/linux/x11/x11_desktop.h"
#endif

int main(int argc, char** argv) {
  return norvex::RunGuarded([&] {
    norvex::LinuxServices services(argc, argv);
    std::unique_ptr<norvex::Desktop> desktop;
#if NORVEX_WITH_X11
    if (norvex::DisplayAvailable(services.environment)) {
      try {
        desktop = std::make_unique<norvex::X11Desktop>(services.charset);
      } catch (const norvex::DesktopError&) {
        // Without an X desktop the fetch says so in the log, as without a display.
      }
    }
#endif
    const norvex::FrontEnd front_end{services.environment,
                                     services.clock,
                                     services.shell,
                                     services.charset,
                                     services.downloader,
                                     services.database,
                                     services.termination,
                                     nullptr,
                                     ""};
    return norvex::RunGrabber({
        front_end,
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
        desktop.get(),
        norvex::CreateDatabaseFile,
        []() -> std::optional<std::string> {
          std::string line;
          if (!std::getline(std::cin, line)) return std::nullopt;
          return line;
        },
        isatty(STDIN_FILENO) == 1,
        [](std::string_view text) {
          return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                 std::fflush(stdout) == 0;
        },
        [](std::string_view text) {
          std::fwrite(text.data(), 1, text.size(), stderr);
          std::fflush(stderr);
        },
    });
  });
}
