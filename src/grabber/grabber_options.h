#pragma once
// The grabber's command line, as the XMLTV capabilities convention names its options.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvex::grabber {

inline constexpr char kGrabberName[] = "tv_grab_jp_norvex4";
inline constexpr char kGrabberDescription[] =
    "Japan (norvex4: the daily chart pages of a web TV guide)";
// Exit status of a command line that does not read.
inline constexpr int kExitUsage = 2;

enum class Mode {
  kGrab,
  kDescription,
  kVersion,
  kCapabilities,
  kConfigure,
  kListChannels,
  kWriteM3u,
  kHelp,
};

struct Options {
  Mode mode = Mode::kGrab;
  std::string config_file;  // the default one unless --config-file names another
  // Days from today; nullopt for every day the site has from the offset on.
  std::optional<int> days;
  int offset = 0;
  std::string output;    // empty for standard output
  std::string m3u_file;  // the playlist that --write-m3u writes
  bool quiet = false;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // one line naming the option, when options is empty
};

// The default config file under the home folder: HOME/.xmltv/tv_grab_jp_norvex4.conf.
std::string DefaultConfigFile(std::string_view home);

// Reads the arguments after the program name; "--opt VALUE" and "--opt=VALUE" both serve.
ParsedOptions ParseOptions(const std::vector<std::string>& args, std::string_view home);

// The usage text, ending with a line break.
std::string UsageText();

// The --capabilities answer, one capability per line.
std::string CapabilitiesText();

}  // namespace norvex::grabber
