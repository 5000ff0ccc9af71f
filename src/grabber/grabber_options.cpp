/*
 * Reads the grabber's arguments into one set of options or a one-line error, and builds the fixed
 * texts it answers with. Parsing is a single pass from left to right over defaults, and the first
 * argument that does not fit ends it. Nothing here prints or touches a file; the caller acts on
 * what is returned.
 */
#include "grabber/grabber_options.h"

#include <cstddef>

namespace norvex::grabber {

namespace {

// Larger values than this are surely typing errors; what the site lacks is left out anyway.
constexpr int kLargestCount = 9999;

struct Flag {
  std::string_view name;
  Mode mode;
};

constexpr Flag kModeFlags[] = {
    {"--description", Mode::kDescription},    {"--version", Mode::kVersion},
    {"--capabilities", Mode::kCapabilities},  {"--configure", Mode::kConfigure},
    {"--list-channels", Mode::kListChannels}, {"--help", Mode::kHelp},
};

std::optional<int> Count(std::string_view text) {
  // The length is checked first, so at most four digits reach the sum and it cannot overflow an
  // int. "0012" gives 12, while "00012", "-1" and "+1" give nothing.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kLargestCount) return std::nullopt;
  return value;
}

// A command-line argument as one line can show it: control characters as escapes.
std::string Shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    // A plain char may be signed, and a byte of 0x80 or more would then be negative and pass for a
    // control character; unsigned, the bytes of UTF-8 text go through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      // The high half of the byte, then the low one: 0x1B is shown as \x1b.
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string Problem(std::string_view option, std::string_view what) {
  return std::string(kGrabberName) + ": " + Shown(option) + ": " + Shown(what);
}

}  // namespace

std::string DefaultConfigFile(std::string_view home) {
  // With no home the path starts at the current folder, which also leaves back() a character to
  // look at. A home of "/home/" gets no second slash.
  std::string folder(home.empty() ? "." : home);
  if (folder.back() != '/') folder += '/';
  return folder + ".xmltv/" + kGrabberName + ".conf";
}

// A repeated option with a value overwrites the earlier one. The whole line is read even after
// --help, so an unknown option behind it still gives an error.
ParsedOptions ParseOptions(const std::vector<std::string>& args, std::string_view home) {
  Options options;
  options.config_file = DefaultConfigFile(home);
  bool mode_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Only the first '=' splits, so --output=a=b names the file a=b. An argument without the
    // leading "--" stays whole and ends as an unknown option.
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    bool is_mode = false;
    for (const Flag& flag : kModeFlags) {
      if (name != flag.name) continue;
      is_mode = true;
      if (inline_value) return {std::nullopt, Problem(name, "takes no value")};
      // The first of them decides; --help wins over everything, as users expect.
      if (!mode_given || flag.mode == Mode::kHelp) options.mode = flag.mode;
      mode_given = true;
    }
    if (is_mode) continue;
    if (name == "--quiet") {
      if (inline_value) return {std::nullopt, Problem(name, "takes no value")};
      options.quiet = true;
      continue;
    }
    const bool takes_value = name == "--config-file" || name == "--days" || name == "--offset" ||
                             name == "--output" || name == "--write-m3u";
    if (!takes_value) return {std::nullopt, Problem(name, "unknown option")};
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like, and stepping i over it keeps the
      // loop from reading it as an option.
      value = args[++i];
    } else {
      return {std::nullopt, Problem(name, "needs a value")};
    }
    if (name == "--days" || name == "--offset") {
      const std::optional<int> count = Count(value);
      if (!count) {
        return {std::nullopt, Problem(name, "not a whole number from 0 to 9999: " + value)};
      }
      if (name == "--days") {
        if (*count == 0) return {std::nullopt, Problem(name, "must be 1 or more")};
        options.days = *count;
      } else {
        options.offset = *count;
      }
    } else if (value.empty()) {
      // Covers the three options that name a file. An empty output stands for standard output in
      // Options, so "--output=" is refused rather than taken as that.
      return {std::nullopt, Problem(name, "the file name is empty")};
    } else if (name == "--config-file") {
      options.config_file = value;
    } else if (name == "--write-m3u") {
      // A mode with a file of its own: decided as the mode flags are.
      if (!mode_given) options.mode = Mode::kWriteM3u;
      // From here a later --version no longer changes the mode, but --help does. If an earlier
      // flag had decided, only the file name is stored.
      mode_given = true;
      options.m3u_file = value;
    } else {
      options.output = value;
    }
  }
  return {options, {}};
}

// The default settings path and the exit numbers are written out by hand here, so a change to
// DefaultConfigFile or kExitUsage has to be repeated in this text.
std::string UsageText() {
  return std::string("usage: ") + kGrabberName +
         " [--config-file FILE] [--days N] [--offset N] [--output FILE] [--quiet]\n"
         "       " +
         kGrabberName +
         " --configure [--config-file FILE]\n"
         "       " +
         kGrabberName +
         " --list-channels [--config-file FILE] [--output FILE]\n"
         "       " +
         kGrabberName +
         " --write-m3u FILE [--config-file FILE] [--quiet]\n"
         "       " +
         kGrabberName +
         " --description | --version | --capabilities | --help\n"
         "\n"
         "Writes the programmes of the guide site's chart pages as XMLTV (UTF-8).\n"
         "  --config-file FILE  the settings file (norvex.ini's format); default\n"
         "                      ~/.xmltv/tv_grab_jp_norvex4.conf\n"
         "  --configure         asks for the site and the stations and writes the settings file\n"
         "  --days N            N days (1 or more; default: every day the site has)\n"
         "  --offset N          starting N days from today (default 0); the site has today\n"
         "                      and the next seven days\n"
         "  --output FILE       write to FILE (default: standard output)\n"
         "  --quiet             log only when the run fails\n"
         "  --list-channels     the site's stations as XMLTV channels\n"
         "  --write-m3u FILE    write the stations taken as an M3U playlist for Kodi's IPTV\n"
         "                      Simple (tvg-id = the XMLTV channel id), with no download;\n"
         "                      replace its placeholder stream addresses with your own,\n"
         "                      which a new --write-m3u keeps\n"
         "Exit status: 0 every asked day arrived, 3 some did not (what arrived is written)\n"
         "or the output could not be written, 1 a failure, 2 a command line that does not\n"
         "read, 4 another grab holds the guide, 128+N stopped by signal N.\n";
}

std::string CapabilitiesText() { return "baseline\nmanualconfig\n"; }

}  // namespace norvex::grabber
