// The XMLTV export over arbitrary stored rows (a database double that hands them out): the
// document parses as XML (libxml2), and every programme that is written reads back with its
// summary as stored and its title less the marks that became elements (ReadTitleMarks), less
// only what XML 1.0 cannot carry; none is lost or made up.
//
// Input: byte 0 holds the number of channels (1-4, bits 0-1), whether start spans follow the
// channels (bit 6) and the time zone (bit 7); each channel takes a code byte and a name; spans
// are a count byte (0-3) and per span its first day (year, month, day bytes) and its days; the rest
// is rows, each a code byte, a kind byte (how start and end are stored), start fields, a signed
// length in minutes, a title, a summary and a key byte. Texts are a length byte and that many
// UTF-16LE code units (length 255: NULL).

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "guidedb/broadcast_marks.h"
#include "guidedb/xml_text.h"
#include "guidedb/xmltv_export.h"

namespace {

using namespace norvex;

constexpr std::u16string_view kCodes[] = {u"0101", u"0102", u"12", u"0999", u"01a", u"", u"1"};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

// Hands out the rows of the event query for the codes bound, as the engine would.
class RowsDouble : public DatabaseConnection {
 public:
  std::vector<DbRow> rows;
  ExecResult Execute(std::string_view, const std::vector<DbValue>&) override {
    fuzz::Fail("the export writes to the database");
  }
  std::vector<DbRow> Query(std::string_view, const std::vector<DbValue>& params,
                           std::vector<std::string>*) override {
    std::vector<DbRow> out;
    for (const DbRow& row : rows) {
      if (std::find(params.begin(), params.end(), row[0]) != params.end()) out.push_back(row);
    }
    return out;
  }
  void Begin() override {}
  void Commit() override {}
  void Rollback() override {}
};

DbValue TextOrNull(fuzz::Input& in) {
  const uint8_t length = in.Byte();
  if (length == 255) return Null{};
  std::u16string text;
  for (int i = 0; i < length; ++i)
    text.push_back(static_cast<char16_t>(in.Byte() | in.Byte() << 8));
  return text;
}

std::u16string StoredText(const DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return AsciiToText(buf);
}

// One time as stored: kind 0 the engine's value, 1 its text, 2 a text that is no date, 3 NULL.
// Sets valid when the export must read it.
DbValue Stored(const DateTime& t, int kind, bool& valid) {
  valid = kind < 2;
  switch (kind) {
    case 0:
      return t;
    case 1:
      return StoredText(t);
    case 2: {
      std::u16string text = StoredText(t);
      text[8] = u'3', text[9] = u'2';  // the 32nd
      return text;
    }
    default:
      return Null{};
  }
}

struct Expected {
  std::string title;
  std::string desc;  // "\x01" when there is none
  friend bool operator<(const Expected& a, const Expected& b) {
    return std::tie(a.title, a.desc) < std::tie(b.title, b.desc);
  }
  friend bool operator==(const Expected&, const Expected&) = default;
};
constexpr char kNoDesc[] = "\x01";

std::string Prop(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}
std::string Content(xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}
bool Named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t head = in.Byte();
  const std::string_view time_zone = (head & 0x80) != 0 ? "-1459" : "+0900";
  std::vector<XmltvChannel> channels;
  for (int i = 0, n = 1 + (head & 3); i < n; ++i) {
    const std::u16string code(kCodes[in.Byte() % kCodeCount]);
    const DbValue name = TextOrNull(in);
    const auto* text = std::get_if<std::u16string>(&name);
    channels.push_back({code, text != nullptr ? *text : u""});
  }
  std::vector<XmltvStartSpan> spans;
  if ((head & 0x40) != 0) {
    for (int i = 0, n = in.Byte() % 4; i < n; ++i) {
      const DateTime first{2000 + in.Byte() % 50, 1 + in.Byte() % 12, 1 + in.Byte() % 28, 0, 0, 0};
      const int64_t from = ToSerialSeconds(first);
      spans.push_back({from, from + in.Byte() * int64_t{86400}});
    }
  }
  const auto within = [&](const DateTime& start) {
    if ((head & 0x40) == 0) return true;
    const int64_t at = ToSerialSeconds(start);
    return std::any_of(spans.begin(), spans.end(),
                       [at](const XmltvStartSpan& s) { return at >= s.from && at < s.to; });
  };
  // The channels that are written if they have programmes: decimal codes, each once.
  std::vector<const XmltvChannel*> listed;
  for (const XmltvChannel& c : channels) {
    const bool decimal =
        !c.code.empty() && std::all_of(c.code.begin(), c.code.end(),
                                       [](char16_t d) { return d >= u'0' && d <= u'9'; });
    const bool seen = std::any_of(listed.begin(), listed.end(),
                                  [&](const XmltvChannel* l) { return l->code == c.code; });
    if (decimal && !seen) listed.push_back(&c);
  }

  RowsDouble db;
  std::map<std::string, std::vector<Expected>> wanted;  // by channel id
  int wanted_programmes = 0;
  while (!in.Rest().empty()) {
    const std::u16string code(kCodes[in.Byte() % kCodeCount]);
    const uint8_t kind = in.Byte();
    const DateTime start{2000 + in.Byte() % 50, 1 + in.Byte() % 12, 1 + in.Byte() % 28,
                         in.Byte() % 24,        in.Byte() % 60,     0};
    const auto minutes = static_cast<int16_t>(in.Byte() | in.Byte() << 8);
    const DateTime stop = FromSerialSeconds(ToSerialSeconds(start) + minutes * 60);
    const DbValue title = TextOrNull(in);
    const DbValue summary = TextOrNull(in);
    constexpr std::u16string_view kKeys[] = {u"J*", u"L1", u"Lz", u"B*", u"", u"H2"};
    const uint8_t key_byte = in.Byte();
    const DbValue key = key_byte >= 6 ? DbValue(Null{}) : DbValue(std::u16string(kKeys[key_byte]));
    bool start_valid = false;
    bool stop_valid = false;
    db.rows.push_back({code, Stored(start, kind & 3, start_valid),
                       Stored(stop, kind >> 2 & 3, stop_valid), title, summary, key,
                       std::u16string(u"E") + Decimal(db.rows.size())});

    const bool is_listed = std::any_of(listed.begin(), listed.end(),
                                       [&](const XmltvChannel* l) { return l->code == code; });
    const auto* title_text = std::get_if<std::u16string>(&title);
    if (!is_listed || !start_valid || !stop_valid || minutes < 0 || title_text == nullptr ||
        IsBlankXmlText(*title_text) || !within(start)) {
      continue;
    }
    const auto* summary_text = std::get_if<std::u16string>(&summary);
    const bool has_desc = summary_text != nullptr && !IsBlankXmlText(*summary_text);
    wanted[XmltvChannelId(code)].push_back({fuzz::XmlCarried(ReadTitleMarks(*title_text).title),
                                            has_desc ? fuzz::XmlCarried(*summary_text) : kNoDesc});
    ++wanted_programmes;
  }

  std::vector<std::u16string> log_lines;
  XmltvCounts counts;
  const std::string document = XmltvDocument(db, channels, time_zone, log_lines, &counts,
                                             (head & 0x40) != 0 ? &spans : nullptr);
  if (counts.programmes != wanted_programmes) fuzz::Fail("programme count", document, "");

  xmlDoc* doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "tv.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) fuzz::Fail("the XMLTV document does not parse", document, "");
  std::map<std::string, std::vector<Expected>> read;
  std::map<std::string, std::string> last_start;
  int channels_read = 0;
  for (xmlNode* node = xmlDocGetRootElement(doc)->children; node != nullptr; node = node->next) {
    if (Named(node, "channel")) {
      ++channels_read;
      const std::string id = Prop(node, "id");
      const auto it = std::find_if(listed.begin(), listed.end(), [&](const XmltvChannel* c) {
        return XmltvChannelId(c->code) == id;
      });
      if (it == listed.end() || !wanted.contains(id)) fuzz::Fail("channel not asked for", id, "");
      const std::string shown =
          IsBlankXmlText((*it)->name) ? TextToUtf8((*it)->code) : fuzz::XmlCarried((*it)->name);
      for (xmlNode* name = node->children; name != nullptr; name = name->next) {
        if (Named(name, "display-name") && Content(name) != shown)
          fuzz::Fail("display name reads back otherwise", Content(name), shown);
      }
      continue;
    }
    if (!Named(node, "programme")) continue;
    const std::string channel = Prop(node, "channel");
    const std::string start = Prop(node, "start");
    // Times of one zone, digits first: their text order is their time order.
    if (start < last_start[channel])
      fuzz::Fail("programmes out of order", start, last_start[channel]);
    last_start[channel] = start;
    Expected programme{"", kNoDesc};
    int titles = 0;
    for (xmlNode* part = node->children; part != nullptr; part = part->next) {
      if (Named(part, "title")) programme.title = Content(part), ++titles;
      if (Named(part, "desc")) programme.desc = Content(part);
    }
    if (titles != 1) fuzz::Fail("a programme without its one title", document, "");
    read[channel].push_back(programme);
  }
  xmlFreeDoc(doc);
  if (channels_read != static_cast<int>(wanted.size())) fuzz::Fail("channel count", document, "");
  for (auto* side : {&wanted, &read}) {
    for (auto& [id, programmes] : *side) std::sort(programmes.begin(), programmes.end());
  }
  if (read != wanted) {
    for (const auto& [id, programmes] : wanted) {
      const auto& got = read[id];
      for (size_t i = 0; i < programmes.size(); ++i) {
        if (i >= got.size() || !(got[i] == programmes[i]))
          fuzz::Fail("programme reads back otherwise",
                     i < got.size() ? got[i].title + "|" + got[i].desc : "",
                     programmes[i].title + "|" + programmes[i].desc);
      }
    }
    fuzz::Fail("programmes read that were not stored", document, "");
  }
  return 0;
}
