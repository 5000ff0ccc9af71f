// norvex4: builds the Linux platform objects and hands them to the program. Built without Qt
// (NORVEX_WITH_QT unset) it runs only unattended, on the headless window.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/linux_services.h"
#include "app/program.h"

#if NORVEX_WITH_QT
#include <QApplication>
#include <QSocketNotifier>

#include "platform/common/window/message_boxes.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/x11/display.h"
#include "platform/linux/x11/x11_desktop.h"
#endif

namespace {

#if NORVEX_WITH_QT
// The Qt window on an X display (or another display Qt can use), and the X desktop beside it.
class QtScreen : public norvex::Screen {
 public:
  QtScreen(int& argc, char** argv, const norvex::Environment& environment,
           const norvex::Charset& charset, std::function<bool()> stop_requested)
      : argc_(argc),
        argv_(argv),
        environment_(environment),
        charset_(charset),
        stop_requested_(std::move(stop_requested)) {}

  bool Available() override { return norvex::DisplayAvailable(environment_); }

  std::unique_ptr<norvex::Window> MakeWindow(bool unattended) override {
    application_ = std::make_unique<QApplication>(argc_, argv_);
    auto window = std::make_unique<norvex::QtWindow>();
    if (unattended) window->SetUnansweredTimeout(norvex::UnansweredTimeout(environment_));
    // The browser-driven fetch drives the X server's windows; a display that is not X (a
    // Wayland session without Xwayland) runs without it, and the fetch says so in the log.
    try {
      desktop_ = std::make_unique<norvex::X11Desktop>(charset_);
      // The fetch's pauses would hold an end request back for up to a minute.
      desktop_->SetStopRequest(stop_requested_);
    } catch (const norvex::DesktopError& failure) {
      std::fprintf(stderr, "norvex4: %s\n", failure.what());
    }
    return window;
  }

  norvex::Desktop* desktop() override { return desktop_.get(); }

  void WatchEndRequests(norvex::Window&, std::function<void()> notice) override {
    notifier_ = std::make_unique<QSocketNotifier>(norvex::TerminationSignals::NotifyDescriptor(),
                                                  QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [notice = std::move(notice)] {
      char drained[16];
      while (read(norvex::TerminationSignals::NotifyDescriptor(), drained, sizeof drained) > 0) {
      }
      notice();
    });
  }

 private:
  int& argc_;
  char** argv_;
  const norvex::Environment& environment_;
  const norvex::Charset& charset_;
  std::function<bool()> stop_requested_;
  // Made first, so that it outlives what is made on it.
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<norvex::X11Desktop> desktop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  return norvex::RunGuarded([&] {
    norvex::LinuxServices services(argc, argv);
#if NORVEX_WITH_QT
    QtScreen screen(argc, argv, services.environment, services.charset,
                    [&services] { return services.termination.Pending(); });
    return norvex::RunProgram(
        {services.environment, services.clock, services.shell, services.charset,
         services.downloader, services.database, services.termination, &screen,
         "norvex4: no display to show the window on; start it from the desktop, or with AUTO "
         "for an unattended run\n"});
#else
    return norvex::RunProgram(
        {services.environment, services.clock, services.shell, services.charset,
         services.downloader, services.database, services.termination, nullptr,
         "norvex4: built without a window; start it with AUTO for an unattended run\n"});
#endif
  });
}
