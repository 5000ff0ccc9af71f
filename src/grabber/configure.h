#pragma once
// --configure and --list-channels: the stations of today's chart page of the site, and the
// dialogue that writes the settings file from them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grabber/station_config.h"
#include "platform/api/charset.h"
#include "platform/api/clock.h"
#include "platform/api/downloader.h"

namespace norvex::grabber {

struct ConfigureContext {
  Downloader& downloader;
  const Charset& charset;
  const Clock& clock;
  // The next answer without its line break; nullopt once the input has ended.
  std::function<std::optional<std::string>()> read_line;
  // Questions and messages, UTF-8.
  std::function<void(std::string_view)> write;
  // Whether the answers are typed: else each question is ended with a line break of its own.
  bool input_is_terminal = false;
};

struct SiteStations {
  std::vector<PageStation> stations;  // empty when reason is set
  std::u16string reason;              // why the site gave no stations
};

// Downloads today's chart page of the site into page_file (removed afterwards) and lists its
// station columns.
SiteStations DownloadStations(const ConfigureContext& ctx, const std::string& site,
                              const std::filesystem::path& page_file);

// The settings file's text, or empty when it does not exist; nullopt (reason set) when it
// exists but cannot be read.
std::optional<std::u16string> ReadConfigText(const Charset& charset,
                                             const std::filesystem::path& file,
                                             std::u16string& reason);

// The site= of a settings text, or the guide site's own address.
std::string SiteOf(const Charset& charset, std::u16string_view config_text);

// Asks for the site and the stations and writes the settings file through a temporary name.
// A site that gives no stations is asked for again while answers come; at the end of the input
// the dialogue ends with the reason. Returns the exit status.
int Configure(const ConfigureContext& ctx, const std::filesystem::path& config_file);

// The XMLTV document of the site's stations with the codes they have or would get.
std::string ChannelsDocument(const std::vector<PageStation>& stations,
                             const std::vector<std::u16string>& codes);

}  // namespace norvex::grabber
