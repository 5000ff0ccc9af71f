/*
 * Turns one command line into one action and one exit status. Arguments that do not parse are
 * answered with the reason and the usage text in the log; the fixed answers go out through
 * write_output, and the other modes pass the options or parts of the shared context on to the
 * functions that do the work.
 */
#include "grabber/grabber_main.h"

#include "grabber/m3u_playlist.h"

namespace norvex::grabber {

int RunGrabberCommand(const std::vector<std::string>& args, const GrabberServices& services) {
  const GrabContext& ctx = services.grab;
  const ParsedOptions parsed = ParseOptions(args, services.home);
  if (!parsed.options) {
    ctx.write_log(parsed.error + "\n" + UsageText());
    return kExitUsage;
  }
  const Options& options = *parsed.options;
  switch (options.mode) {
    case Mode::kHelp:
      return ctx.write_output(UsageText()) ? 0 : 1;
    case Mode::kDescription:
      return ctx.write_output(std::string(kGrabberDescription) + "\n") ? 0 : 1;
    case Mode::kVersion:
      return ctx.write_output(std::string(kGrabberName) + " " + services.version + "\n") ? 0 : 1;
    case Mode::kCapabilities:
      return ctx.write_output(CapabilitiesText()) ? 0 : 1;
    case Mode::kConfigure: {
      const ConfigureContext configure{ctx.downloader, ctx.charset,
                                       ctx.clock,      services.read_line,
                                       ctx.write_log,  services.input_is_terminal};
      return Configure(configure, options.config_file);
    }
    case Mode::kListChannels:
      return ListChannels(options, ctx);
    case Mode::kWriteM3u:
      return WriteM3u(options, ctx);
    case Mode::kGrab:
      return Grab(options, ctx);
  }
  // Every enumerator returns above, so only a value outside the enumeration gets here.
  return 1;
}

}  // namespace norvex::grabber
