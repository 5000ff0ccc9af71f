#include "app/program.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "base/names.h"
#include "base/text.h"
#include "grabber/grabber_main.h"
#include "platform/api/platform.h"
#include "platform/common/headless/headless_window.h"
#include "shell/form1.h"

namespace norvex {

namespace {

// Ends the process through the window's exit sequence once an end request has come, with a log
// line that names it; once, however often it is asked while the sequence runs.
class CloseOnEndRequest {
 public:
  CloseOnEndRequest(Window& window, const EndRequests& requests)
      : window_(window), requests_(requests) {}

  void operator()() {
    if (closing_ || !requests_.Pending()) return;
    closing_ = true;
    window_.AddItem(Control::List1, u"終了の要求 (" + requests_.Description() + u") を受けました");
    window_.Close();
  }

 private:
  Window& window_;
  const EndRequests& requests_;
  bool closing_ = false;
};

// The shell of a run without a screen: nobody could see what an opener shows, and an opener
// started without a display only writes its complaints to the scheduler's mail.
class NoScreenShell : public Shell {
 public:
  bool OpenFile(const std::filesystem::path&, const std::filesystem::path&) override {
    return false;
  }
  bool OpenFolder(const std::filesystem::path&) override { return false; }
};

int RunForm1(const FrontEnd& f, Window& window, Shell& shell, Desktop* desktop) {
  // The form registers for the window's events and shows the window at the end of Load.
  Form1 form(Platform{window, f.downloader, f.database, f.charset, shell, f.clock, f.environment,
                      desktop});
  form.Load();
  return f.end_requests.ExitStatus(window.Run());
}

}  // namespace

std::optional<int> AnswerInfoRequest(const Environment& environment) {
  const std::string line = " " + environment.CommandLine() + " ";
  const bool help =
      line.find(" --help ") != std::string::npos || line.find(" -h ") != std::string::npos;
  if (!help && line.find(" --version ") == std::string::npos) return std::nullopt;
  const std::string text =
      help ? "usage: norvex4 [AUTO | --dry-run]\n"
             "Imports the guide site's chart pages into the guide database; run it in the\n"
             "working folder that holds norvex.ini.\n"
             "  (nothing)  the window: press 一括 D/L to import the days of the range box\n"
             "  AUTO       one unattended import of every day, then exit; without a display it\n"
             "             runs without a window and logs every message\n"
             "  --dry-run  as AUTO, but writes nothing: prints what the import would change\n"
             "  --help     this text\n"
             "  --version  the version\n"
             "Exit status: 0 everything arrived, 3 not all of it, 1 a failure, 2 no display\n"
             "and no AUTO, 4 another run holds the folder, 128+N stopped by signal N.\n"
             "The XMLTV grabber of the same import is tv_grab_jp_norvex4 (--help).\n"
           : std::string("norvex4 ") + NORVEX_VERSION + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunGrabber(const GrabberFrontEnd& g) {
  const FrontEnd& f = g.front_end;
  f.environment.TakePrivately(kPasswordVariable);
  f.end_requests.Install();
  grabber::GrabberServices services{
      grabber::GrabContext{f.downloader, f.database, f.charset, f.clock, g.desktop,
                           g.create_database, [&f] { return f.environment.LockWorkingFolder(); },
                           [&f] { return f.end_requests.Pending(); }, g.write_output, g.write_log,
                           [&f] { return f.environment.FolderLockFailure(); }},
      g.read_line, g.input_is_terminal, f.environment.Variable("HOME").value_or(""),
      NORVEX_VERSION};
  return f.end_requests.ExitStatus(grabber::RunGrabberCommand(g.args, services));
}

int RunProgram(const FrontEnd& f) {
  if (const std::optional<int> answered = AnswerInfoRequest(f.environment)) return *answered;
  // Nothing this process starts (the opener of the log, a browser) gets the password.
  f.environment.TakePrivately(kPasswordVariable);
  const bool unattended = WantsUnattendedRun(f.environment);
  const bool shown = f.screen != nullptr && f.screen->Available();
  if (!shown && !unattended) {
    std::fwrite(f.no_screen_text.data(), 1, f.no_screen_text.size(), stderr);
    return 2;
  }

  f.end_requests.Install();
  std::unique_ptr<Window> window;
  if (shown) window = f.screen->MakeWindow(unattended);
  if (!window) {
    // Unattended without a screen: message boxes go to the log and take their first button.
    // The batch's yields are where an end request is noticed.
    HeadlessWindow headless;
    CloseOnEndRequest close(headless, f.end_requests);
    headless.SetYieldHook([&close] { close(); });
    NoScreenShell no_screen;
    return RunForm1(f, headless, no_screen, nullptr);
  }
  CloseOnEndRequest close(*window, f.end_requests);
  f.screen->WatchEndRequests(*window, [&close] { close(); });
  return RunForm1(f, *window, f.shell, f.screen->desktop());
}

int RunGuarded(const std::function<int()>& main) {
  try {
    return main();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "norvex4: %s\n", failure.what());
    return 1;
  }
}

}  // namespace norvex
