// The window library of norvex4: the Qt window on the display and the X desktop beside it.

#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "app/window_library.h"
#include "platform/common/window/message_boxes.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/x11/x11_desktop.h"

namespace {

// The Qt window on an X display (or another display Qt can use), and the X desktop beside it.
class QtScreen : public norvex::Screen {
 public:
  explicit QtScreen(const norvex::WindowLibraryArgs& args) : args_(args) {}

  // The program asks the display before it loads this library.
  bool Available() override { return true; }

  std::unique_ptr<norvex::Window> MakeWindow(bool unattended) override {
    application_ = std::make_unique<QApplication>(*args_.argc, args_.argv);
    auto window = std::make_unique<norvex::QtWindow>();
    if (unattended) window->SetUnansweredTimeout(norvex::UnansweredTimeout(*args_.environment));
    // The browser-driven fetch drives the X server's windows; a display that is not X (a
    // Wayland session without Xwayland) runs without it, and the fetch says so in the log.
    try {
      desktop_ = std::make_unique<norvex::X11Desktop>(*args_.charset);
      // The fetch's pauses would hold an end request back for up to a minute.
      desktop_->SetStopRequest(args_.stop_requested);
    } catch (const norvex::DesktopError& failure) {
      std::fprintf(stderr, "norvex4: %s\n", failure.what());
    }
    return window;
  }

  norvex::Desktop* desktop() override { return desktop_.get(); }

  void WatchEndRequests(norvex::Window&, std::function<void()> notice) override {
    const int descriptor = args_.end_request_descriptor();
    notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [descriptor, notice = std::move(notice)] {
                       char drained[16];
                       while (read(descriptor, drained, sizeof drained) > 0) {
                       }
                       notice();
                     });
  }

 private:
  norvex::WindowLibraryArgs args_;
  // Made first, so that it outlives what is made on it.
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<norvex::X11Desktop> desktop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* norvex4_window_library_build() {
  return NORVEX_WINDOW_LIBRARY_BUILD;
}

extern "C" __attribute__((visibility("default"))) norvex::Screen* norvex4_make_window_screen(
    const norvex::WindowLibraryArgs& args) {
  return new QtScreen(args);
}
