// norvex4: builds the Linux platform objects and hands them to the program. Built without Qt
// (NORVEX_WITH_QT unset) it runs only unattended, on the headless window. With Qt, the window
// sits in a library that is loaded only when there is a display.

#include <memory>
#include <string>

#include "app/linux_services.h"
#include "app/program.h"

#if NORVEX_WITH_QT
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "app/window_library.h"
#include "platform/linux/system/shared_object_check.h"
#include "platform/linux/x11/display.h"
#endif

namespace {

#if NORVEX_WITH_QT
// The window library's screen, loaded when the first window is made.
class LoadedScreen : public norvex::Screen {
 public:
  explicit LoadedScreen(norvex::WindowLibraryArgs args) : args_(std::move(args)) {}

  bool Available() override { return norvex::DisplayAvailable(*args_.environment); }

  std::unique_ptr<norvex::Window> MakeWindow(bool unattended) override {
    if (std::string failure = Load(); !failure.empty()) {
      if (!unattended) throw std::runtime_error(failure + "; install norvex4 again");
      std::fprintf(stderr, "norvex4: %s; the run goes on without a window\n", failure.c_str());
      return nullptr;
    }
    return screen_->MakeWindow(unattended);
  }

  norvex::Desktop* desktop() override { return screen_ ? screen_->desktop() : nullptr; }

  void WatchEndRequests(norvex::Window& window, std::function<void()> notice) override {
    screen_->WatchEndRequests(window, std::move(notice));
  }

 private:
  // Where the library may be: beside the program (its build folder), then in the library
  // folder of the installed program. Found from the program's own file, not from the search
  // path, so that nothing in the environment chooses the code loaded.
  static std::vector<std::filesystem::path> Places() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::filesystem::path dir = self.parent_path();
    return {dir / norvex::kWindowLibraryName,
            (dir / NORVEX_WINDOW_LIBRARY_DIR / norvex::kWindowLibraryName).lexically_normal()};
  }

  // Loads the library and makes its screen; the reason when it cannot.
  std::string Load() {
    const std::vector<std::filesystem::path> places = Places();
    if (places.empty()) return "the window library cannot be found: /proc/self/exe unreadable";
    std::string reason;
    for (const std::filesystem::path& place : places) {
      if (!std::filesystem::exists(place)) continue;
      // dlopen would map a file cut short and the process would die of SIGBUS inside it.
      if (const std::string problem = norvex::SharedObjectProblem(place); !problem.empty()) {
        return "the window library " + place.string() + " cannot be loaded: " + problem;
      }
      // Kept loaded until the process ends: Qt does not unload cleanly.
      void* library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) return "the window library " + place.string() + ": " + dlerror();
      auto build = reinterpret_cast<norvex::WindowLibraryBuild>(
          dlsym(library, norvex::kWindowLibraryBuildSymbol));
      auto make = reinterpret_cast<norvex::MakeWindowScreen>(
          dlsym(library, norvex::kMakeWindowScreenSymbol));
      if (build == nullptr || make == nullptr ||
          std::string(build()) != NORVEX_WINDOW_LIBRARY_BUILD) {
        return "the window library " + place.string() + " belongs to another build of norvex4";
      }
      screen_.reset(make(args_));
      return {};
    }
    return "the window library " + places.back().string() + " is missing";
  }

  norvex::WindowLibraryArgs args_;
  std::unique_ptr<norvex::Screen> screen_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  return norvex::RunGuarded([&] {
    norvex::LinuxServices services(argc, argv);
#if NORVEX_WITH_QT
    LoadedScreen screen({&argc, argv, &services.environment, &services.charset,
                         [&services] { return services.termination.Pending(); },
                         &norvex::TerminationSignals::NotifyDescriptor});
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
