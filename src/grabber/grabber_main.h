#pragma once
// The grabber's command: its options, then the answer, the dialogue, the channel list, the
// playlist or the grab.

#include <string>
#include <string_view>
#include <vector>

#include "grabber/configure.h"
#include "grabber/grab.h"

namespace norvex::grabber {

struct GrabberServices {
  GrabContext grab;
  // Answers of the --configure dialogue; nullopt once the input has ended.
  std::function<std::optional<std::string>()> read_line;
  bool input_is_terminal = false;
  std::string home;     // for the default settings file
  std::string version;  // "4.0.0"
};

// Runs the command line after the program name; returns the exit status.
int RunGrabberCommand(const std::vector<std::string>& args, const GrabberServices& services);

}  // namespace norvex::grabber
