#pragma once
// The stored guide as an XMLTV document, for the recorders and media centres that read XMLTV.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/settings.h"
#include "platform/api/database.h"

namespace norvex {

struct XmltvChannel {
  std::u16string code;  // the station code as stored, decimal digits
  std::u16string name;
};

struct XmltvCounts {
  int channels = 0;
  int programmes = 0;
  int untitled = 0;  // left out: XMLTV requires a title
};

// Programme starts from `from` up to but not including `to`, in serial seconds
// (ToSerialSeconds).
struct XmltvStartSpan {
  int64_t from = 0;
  int64_t to = 0;
};

// The channel id of a station code: stable, unique per code, of the form XMLTV readers expect.
std::string XmltvChannelId(std::u16string_view code);

// The configured stations in their order, each code once. Stations whose code is not a decimal
// number are left out: their rows are never stored.
std::vector<XmltvChannel> ConfiguredChannels(const std::vector<Station>& stations);

// The stations of the database's station table with a decimal code, by code, each with the
// name of its latest day.
std::vector<XmltvChannel> StoredChannels(DatabaseConnection& db);

// The XMLTV document (UTF-8) of every stored programme of the channels, channel by channel in
// the given order, each by start. Only channels with programmes are listed, each code once, and
// only decimal codes. A row whose start or end does not read, or that ends before it starts, is
// left out with one line in log_lines; an untitled one is only counted. time_zone is the offset
// written after every time. With starts, only the programmes that start within one of the
// spans are written (none for no span). A title goes out less the marks and the episode text
// that become elements of their own (ReadTitleMarks); the database keeps them; every other stored
// text goes out as the engine hands its UTF-8 bytes. The rows are read in one query, and their
// programmes are kept in memory until it ends: the channels listed first are known only then.
// yield, when given, runs every few thousand rows and every megabyte or so written, so that a
// long export leaves the window alive and a request to end the process is noticed; what it
// throws goes on. Throws DatabaseError.
std::string XmltvDocument(DatabaseConnection& db, const std::vector<XmltvChannel>& channels,
                          std::string_view time_zone, std::vector<std::u16string>& log_lines,
                          XmltvCounts* counts = nullptr,
                          const std::vector<XmltvStartSpan>* starts = nullptr,
                          const std::function<void()>& yield = {});

// The head of every document XmltvDocument writes: what tells an earlier export of this program
// from any other file.
inline constexpr std::string_view kXmltvDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
    "<tv generator-info-name=\"norvex4\">";

// A file of the program's own that the export never replaces, and what it is, for the log.
struct KeptFile {
  std::filesystem::path path;
  std::u16string what;
};

// Why file must not be replaced because it is one of kept (its path resolved through links, made
// or still to be made), or empty text.
std::u16string KeptFileRefusal(const std::filesystem::path& file,
                               const std::vector<KeptFile>& kept);

// Writes settings.xmltv_path afresh from the guide database for the configured stations. The
// outcome and every left-out row are appended to log_lines; returns false when the file could
// not be written (the earlier file is kept then). The file is refused, with one line, when it is
// the guide database or one of kept (through a link, too), or when it exists and is not a
// document of this export. Never throws for a database or file failure; yield as for
// XmltvDocument, and besides inside the read query while it sorts or scans before its first row,
// and while it waits for another program's lock.
// With first_day, only the programmes stored for that day and the days after it are written:
// a TV program needs the guide from now on, not years of history (and the memory the export
// holds is that of those days). The document is written once, through the file's temporary
// name (ReplaceFileWritten), which is made before the rows are read; nothing else is written
// beside the file.
bool ExportXmltv(DatabaseEngine& engine, const Settings& settings,
                 std::vector<std::u16string>& log_lines, const std::vector<KeptFile>& kept = {},
                 const std::function<void()>& yield = {},
                 const std::optional<DateTime>& first_day = std::nullopt);

}  // namespace norvex
