// The XMLTV export's start and stop over an SQLite guide database: rows stored with times made
// from the input, then exported; every programme reads back (libxml2) with the stored start and
// end as "YYYYMMDDHHMMSS" and the zone, and a row that ends before it starts is left out.
//
// Input: byte 0 picks the time zone; then rows: a station byte, the start's year (from 1980),
// month, day, hour, minute and second bytes, a byte whose bit 7 says how the end is given, then
// either three bytes of a length in seconds (from a day before the start) or the end's six.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "guidedb/guide_database.h"
#include "guidedb/guide_schema.h"
#include "guidedb/xmltv_export.h"
#include "platform/linux/sqlite/sqlite_database.h"

namespace {

namespace fs = std::filesystem;
using namespace norvex;

constexpr std::string_view kZones[] = {"+0900", "-0530", "+0000", "+1400"};
constexpr std::u16string_view kStations[] = {u"101", u"0102", u"9"};

// The guide database of every run, in memory's file system where there is one.
class GuideFile {
 public:
  GuideFile() {
    for (const fs::path& base : {fs::path("/dev/shm"), fs::temp_directory_path()}) {
      std::string name = (base / "xmltv_times_fuzz.XXXXXX").string();
      if (mkdtemp(name.data()) != nullptr) {
        dir_ = name;
        break;
      }
    }
    if (dir_.empty()) fuzz::Fail("no folder for the database");
    const fs::path file = dir_ / kGuideDatabaseName;
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK ||
        sqlite3_exec(raw, guidedb::kGuideSchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK)
      fuzz::Fail("the guide database cannot be made");
    sqlite3_close(raw);
    db_ = engine_.Open(file, "");
  }
  ~GuideFile() {
    db_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  DatabaseConnection& db() { return *db_; }

 private:
  fs::path dir_;
  SqliteEngine engine_{100};
  std::unique_ptr<DatabaseConnection> db_;
};

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

DateTime ReadTime(fuzz::Input& in) {
  DateTime t;
  t.year = 1980 + in.Byte() % 80;
  t.month = 1 + in.Byte() % 12;
  t.day = 1 + in.Byte() % DaysIn(t.year, t.month);
  t.hour = in.Byte() % 24;
  t.minute = in.Byte() % 60;
  t.second = in.Byte() % 60;
  return t;
}

// Written out by hand rather than through the export's own formatting.
std::string Stamp(const DateTime& t, std::string_view zone) {
  std::string s = std::to_string(t.year);
  for (int field : {t.month, t.day, t.hour, t.minute, t.second}) {
    s += static_cast<char>('0' + field / 10);
    s += static_cast<char>('0' + field % 10);
  }
  return s + " " + std::string(zone);
}

std::string Prop(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

struct Times {
  std::string channel, start, stop;
  friend bool operator==(const Times&, const Times&) = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GuideFile guide;
  DatabaseConnection& db = guide.db();
  fuzz::Input in(data, size);
  const std::string_view zone = kZones[in.Byte() % 4];
  db.Execute("DELETE FROM event", {});

  std::map<std::string, Times> wanted;  // by title
  int n = 0;
  while (!in.Rest().empty() && n < 64) {
    const std::u16string code(kStations[in.Byte() % 3]);
    const DateTime start = ReadTime(in);
    DateTime stop;
    if ((in.Byte() & 0x80) != 0) {
      // Up to a week either way, so that most ends lie after their starts.
      const int64_t seconds = in.Byte() | in.Byte() << 8 | (in.Byte() & 0x0F) << 16;
      stop = FromSerialSeconds(ToSerialSeconds(start) + seconds - 86400);
    } else {
      stop = ReadTime(in);
    }
    const std::u16string title = u"P" + Decimal(n);
    db.Execute(
        "INSERT INTO event (station_code, event_code, start_date, event_stime, event_etime, "
        "event_content) VALUES (?, ?, ?, ?, ?, ?)",
        {code, u"E" + Decimal(n), start, start, stop, title});
    if (ToSerialSeconds(stop) >= ToSerialSeconds(start))
      wanted[TextToUtf8(title)] = {XmltvChannelId(code), Stamp(start, zone), Stamp(stop, zone)};
    ++n;
  }

  std::vector<XmltvChannel> channels;
  for (std::u16string_view code : kStations) channels.push_back({std::u16string(code), u"局"});
  std::vector<std::u16string> log_lines;
  const std::string document = XmltvDocument(db, channels, zone, log_lines);
  xmlDoc* doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "tv.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) fuzz::Fail("the XMLTV document does not parse", document, "");
  std::map<std::string, Times> read;
  for (xmlNode* node = xmlDocGetRootElement(doc)->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE ||
        std::string_view(reinterpret_cast<const char*>(node->name)) != "programme")
      continue;
    std::string title;
    for (xmlNode* part = node->children; part != nullptr; part = part->next) {
      if (part->type == XML_ELEMENT_NODE &&
          std::string_view(reinterpret_cast<const char*>(part->name)) == "title") {
        xmlChar* text = xmlNodeGetContent(part);
        title = reinterpret_cast<const char*>(text);
        xmlFree(text);
      }
    }
    if (read.contains(title)) fuzz::Fail("a programme written twice", title, "");
    read[title] = {Prop(node, "channel"), Prop(node, "start"), Prop(node, "stop")};
  }
  xmlFreeDoc(doc);
  for (const auto& [title, times] : wanted) {
    const auto it = read.find(title);
    if (it == read.end()) fuzz::Fail("a stored programme is not written", title, document);
    if (it->second != times)
      fuzz::Fail("a programme's times read otherwise",
                 it->second.channel + " " + it->second.start + " - " + it->second.stop,
                 times.channel + " " + times.start + " - " + times.stop);
  }
  if (read.size() != wanted.size()) fuzz::Fail("programmes written that end before they start");
  return 0;
}
