#pragma once
// The one composition root of the front ends: given a front end's platform objects it runs
// Form1 on the shown window or, unattended without a screen, on the headless window, and gives
// the process's exit status. The front ends differ only in the objects they hand it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/charset.h"
#include "platform/api/clock.h"
#include "platform/api/database.h"
#include "platform/api/desktop.h"
#include "platform/api/downloader.h"
#include "platform/api/end_requests.h"
#include "platform/api/environment.h"
#include "platform/api/shell.h"
#include "platform/api/window.h"

namespace norvex {

// Where a front end shows its window: whether a person can see one, the window itself, and the
// desktop beside it.
class Screen {
 public:
  virtual ~Screen() = default;
  // Whether windows can be shown to a person.
  virtual bool Available() = 0;
  // The window to show. nullptr when none can be made after all and the run is unattended (it
  // then runs headless); throws when none can be made otherwise.
  virtual std::unique_ptr<Window> MakeWindow(bool unattended) = 0;
  // The desktop that the browser-driven fetch drives, nullptr when there is none; asked once the
  // window is made.
  virtual Desktop* desktop() = 0;
  // Runs notice on the window's own thread, from its event loop, whenever an end request may
  // have come.
  virtual void WatchEndRequests(Window& window, std::function<void()> notice) = 0;
};

struct FrontEnd {
  Environment& environment;
  const Clock& clock;
  Shell& shell;
  const Charset& charset;
  Downloader& downloader;
  DatabaseEngine& database;
  EndRequests& end_requests;
  // nullptr for a front end that never shows a window.
  Screen* screen = nullptr;
  // Written to stderr, with exit status 2, when no window can be shown and the command line
  // asks for no unattended run.
  std::string_view no_screen_text;
};

// Takes the database password out of the environment, refuses a run that could neither show its
// window nor run unattended, and runs Form1 until the process ends; returns the exit status when
// the window's loop returns without a close.
int RunProgram(const FrontEnd& front_end);

// norvex4 --help and --version: the usage text or the version on stdout and status 0; nullopt
// for any other command line.
std::optional<int> AnswerInfoRequest(const Environment& environment);

// The XMLTV grabber's front end: a front end without a screen, and what the grabber's command
// needs besides.
struct GrabberFrontEnd {
  const FrontEnd& front_end;
  std::vector<std::string> args;  // after the program name
  // For the browser fetch; nullptr without a display.
  Desktop* desktop = nullptr;
  // Makes an empty guide database file with the recorder's tables, its programmes keyed by
  // station and start.
  std::function<void(const std::filesystem::path&, const std::string& schema_sql)> create_database;
  // A line of standard input without its line break; nullopt at its end.
  std::function<std::optional<std::string>()> read_line;
  bool input_is_terminal = false;
  // Standard output and standard error; write_output is false when it could not be written.
  std::function<bool(std::string_view)> write_output;
  std::function<void(std::string_view)> write_log;
};

// Takes the database password out of the environment, catches the end requests and runs the
// grabber's command line; returns the exit status (128 + N after signal N).
int RunGrabber(const GrabberFrontEnd& grabber);

// Runs a front end's main: a failure that escapes it is written to stderr as "norvex4: <what>"
// and ends the run with status 1.
int RunGuarded(const std::function<int()>& main);

}  // namespace norvex
