#pragma once
// The grab: the days asked for, each imported as an unattended batch into the grabber's own
// guide database beside its settings file, then the programmes of the days that arrived as
// XMLTV.

#include <filesystem>
#include <functional>
#include <string_view>

#include "grabber/grabber_options.h"
#include "platform/api/charset.h"
#include "platform/api/clock.h"
#include "platform/api/database.h"
#include "platform/api/desktop.h"
#include "platform/api/downloader.h"
#include "platform/api/environment.h"

namespace norvex::grabber {

struct GrabContext {
  Downloader& downloader;
  DatabaseEngine& database;
  const Charset& charset;
  const Clock& clock;
  // Processes and keystrokes for the browser fetch (kick=); nullptr without a display.
  Desktop* desktop = nullptr;
  // Makes an empty database file laid out by the statements given (the recorder's tables, the
  // programmes keyed by station and start); throws on a failure.
  std::function<void(const std::filesystem::path&, const std::string& schema_sql)> create_database;
  // Takes the working folder (the guide's folder, made the working folder first).
  std::function<FolderLock()> lock_folder;
  std::function<bool()> end_requested;
  // The document when there is no --output; false when it could not be written.
  std::function<bool(std::string_view)> write_output;
  // Log lines, UTF-8.
  std::function<void(std::string_view)> write_log;
  // Why lock_folder gave kUnavailable, in the system's words; may be empty.
  std::function<std::string()> lock_failure;
};

// The folder of the grabber's guide database: beside the settings file, named after it
// ("tv_grab_jp_norvex4.conf" -> "tv_grab_jp_norvex4.guide").
std::filesystem::path GuideFolder(const std::filesystem::path& config_file);

// Runs the grab of options; returns the exit status (0 every asked day arrived, 3 some did not,
// none is on the site or the output could not be written, 1 a failure or a guide database that
// cannot be used, 4 another grab holds the guide). A day that did not arrive is given as the
// guide holds it from earlier grabs. An --output file is replaced only by a document with
// programmes and with every asked day that the file has programmes of.
int Grab(const Options& options, const GrabContext& ctx);

// --list-channels: the stations of the site that the settings file names (or of the guide
// site) as XMLTV channels.
int ListChannels(const Options& options, const GrabContext& ctx);

}  // namespace norvex::grabber
