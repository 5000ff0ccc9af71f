#include "guidedb/xmltv_export.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/datetime.h"
#include "base/genres.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "guidedb/broadcast_marks.h"
#include "guidedb/guide_connection.h"
#include "guidedb/guide_database.h"
#include "guidedb/xml_text.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

constexpr char kChannelIdSuffix[] = ".norvex4";
constexpr char kLanguage[] = "ja";
constexpr char16_t kBadRowLine[] = u"日時が読めない番組は XMLTV に書き出しません ";
constexpr char16_t kBackwardsRowLine[] = u"開始より前に終わる番組は XMLTV に書き出しません ";

constexpr char kStationsSql[] =
    "SELECT station_code, station_name FROM station ORDER BY station_code, start_date";
constexpr char kEventsSql[] =
    "SELECT station_code, event_stime, event_etime, event_content, event_column, key_code, "
    "event_code FROM event WHERE station_code IN (";
constexpr char kEventsFromSql[] = ") AND start_date >= ?";
constexpr char kEventsOrderSql[] = " ORDER BY station_code, event_stime, event_code";

enum EventColumn { kCode, kStart, kEnd, kContent, kSummary, kKey, kEventCode };

bool IsDecimal(std::u16string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), IsAsciiDigit);
}

const std::u16string* TextOf(const DbValue& value) { return std::get_if<std::u16string>(&value); }

// A stored date-time: the engine's value, or its text.
std::optional<DateTime> StoredDateTime(const DbValue& value) {
  if (const auto* t = std::get_if<DateTime>(&value)) return *t;
  const std::u16string* text = TextOf(value);
  if (text == nullptr) return std::nullopt;
  return ParseDatabaseDateTime(*text);
}

// "YYYYMMDDHHMMSS +0900".
std::string XmltvTime(const DateTime& t, std::string_view time_zone) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string text = buf;
  text += time_zone;
  return text;
}

std::u16string Shown(const DbValue& value) {
  if (const std::u16string* text = TextOf(value)) return *text;
  if (const auto* t = std::get_if<DateTime>(&value)) return FormatDateMinute(*t);
  if (const auto* n = std::get_if<int64_t>(&value)) return Decimal(*n);
  return u"NULL";
}

struct Programme {
  DateTime start;
  DateTime stop;
  const DbRow* row;
};

void WriteChannel(XmlWriter& xml, const XmltvChannel& channel, const std::string& id) {
  xml.Open("channel");
  xml.Attribute("id", std::string_view(id));
  xml.EndAttributes();
  xml.Open("display-name");
  xml.Attribute("lang", kLanguage);
  xml.TextAndClose("display-name", IsBlankXmlText(channel.name) ? channel.code : channel.name);
  xml.Close("channel");
}

void WriteTextElement(XmlWriter& xml, std::string_view name, std::u16string_view text) {
  xml.Open(name);
  xml.Attribute("lang", kLanguage);
  xml.TextAndClose(name, text);
}

void WriteEmptyElement(XmlWriter& xml, std::string_view name) {
  xml.Open(name);
  xml.CloseEmpty();
}

void WriteCredits(XmlWriter& xml, const Credits& credits) {
  if (credits.empty()) return;
  xml.Open("credits");
  xml.EndAttributes();
  // In the order the DTD has them.
  for (const auto& [name, people] :
       {std::pair{"actor", &credits.actors}, std::pair{"presenter", &credits.presenters},
        std::pair{"commentator", &credits.commentators}, std::pair{"guest", &credits.guests}}) {
    for (const std::u16string& person : *people) {
      xml.Open(name);
      xml.TextAndClose(name, person);
    }
  }
  xml.Close("credits");
}

void WriteCategories(XmlWriter& xml, const Genre& genre) {
  WriteTextElement(xml, "category", genre.japanese);
  // Kodi takes the first category its genre file has, Tvheadend every one it knows.
  for (std::u16string_view english : {genre.dvb, genre.kodi}) {
    if (english.empty()) continue;
    xml.Open("category");
    xml.Attribute("lang", "en");
    xml.TextAndClose("category", english);
  }
}

// The elements follow the DTD's order: a validator refuses any other.
void WriteProgramme(XmlWriter& xml, const Programme& p, const std::string& channel_id,
                    std::string_view time_zone) {
  const DbRow& row = *p.row;
  const std::u16string* summary = TextOf(row[kSummary]);
  const std::u16string_view summary_text =
      summary != nullptr ? std::u16string_view(*summary) : std::u16string_view();
  const TitleMarks marks = ReadTitleMarks(*TextOf(row[kContent]));
  xml.Open("programme");
  xml.Attribute("start", std::string_view(XmltvTime(p.start, time_zone)));
  xml.Attribute("stop", std::string_view(XmltvTime(p.stop, time_zone)));
  xml.Attribute("channel", std::string_view(channel_id));
  xml.EndAttributes();
  WriteTextElement(xml, "title", marks.title);
  if (!IsBlankXmlText(summary_text)) WriteTextElement(xml, "desc", summary_text);
  WriteCredits(xml, CastOf(summary_text));
  if (const std::u16string* key = TextOf(row[kKey])) {
    if (const Genre* genre = GenreOfKey(*key)) WriteCategories(xml, *genre);
  }
  const std::u16string episode =
      marks.episode.empty() ? SummaryEpisode(summary_text) : marks.episode;
  if (!IsBlankXmlText(episode)) {
    xml.Open("episode-num");
    xml.Attribute("system", "onscreen");
    xml.TextAndClose("episode-num", episode);
  }
  if (marks.bilingual) {
    xml.Open("audio");
    xml.EndAttributes();
    xml.Open("stereo");
    xml.TextAndClose("stereo", u"bilingual");
    xml.Close("audio");
  }
  if (marks.repeat) WriteEmptyElement(xml, "previously-shown");
  if (marks.premiere) WriteEmptyElement(xml, "premiere");
  // The last episode of a series is the last chance to see it in this run.
  if (marks.last_episode) WriteTextElement(xml, "last-chance", u"最終回");
  if (marks.new_series) WriteEmptyElement(xml, "new");
  for (const auto& [shown, type] :
       {std::pair{marks.subtitles, "teletext"}, std::pair{marks.sign_language, "deaf-signed"}}) {
    if (!shown) continue;
    xml.Open("subtitles");
    xml.Attribute("type", std::string_view(type));
    xml.CloseEmpty();
  }
  xml.Close("programme");
}

// The channels the document may list: each code once, and only decimal codes, which make a
// channel id that needs no escaping and that readers accept.
std::vector<const XmltvChannel*> ListedChannels(const std::vector<XmltvChannel>& channels) {
  std::vector<const XmltvChannel*> listed;
  for (const XmltvChannel& c : channels) {
    const bool repeated = std::any_of(listed.begin(), listed.end(),
                                      [&](const XmltvChannel* l) { return l->code == c.code; });
    if (IsDecimal(c.code) && !repeated) listed.push_back(&c);
  }
  return listed;
}

// The query of every event row of the channels, with its values. One statement reads them all,
// so the document shows the database at one moment.
std::string EventsQuery(const std::vector<const XmltvChannel*>& listed,
                        const std::optional<DateTime>& first_day, std::vector<DbValue>& params) {
  std::string sql = kEventsSql;
  for (const XmltvChannel* c : listed) {
    sql += params.empty() ? "?" : ", ?";
    params.emplace_back(c->code);
  }
  if (first_day) {
    sql += kEventsFromSql;
    params.emplace_back(*first_day);
  } else {
    sql += ")";
  }
  return sql + kEventsOrderSql;
}

std::vector<DbRow> StoredEvents(DatabaseConnection& db,
                                const std::vector<const XmltvChannel*>& listed,
                                const std::optional<DateTime>& first_day) {
  if (listed.empty()) return {};
  std::vector<DbValue> params;
  const std::string sql = EventsQuery(listed, first_day, params);
  return db.Query(sql, params);
}

using ProgrammesByCode = std::unordered_map<std::u16string, std::vector<Programme>>;

// Runs a yield every few thousand rows, and every megabyte or so of a copy: two million rows
// take some seconds, and each stretch between yields stays short.
class Yielder {
 public:
  explicit Yielder(const std::function<void()>& yield) : yield_(yield) {}
  void Row() {
    if (yield_ && ++rows_ % kRowsPerYield == 0) yield_();
  }
  void Chunk() {
    if (yield_ && ++chunks_ % kChunksPerYield == 0) yield_();
  }

 private:
  static constexpr size_t kRowsPerYield = 8192;
  static constexpr size_t kChunksPerYield = 16;
  const std::function<void()>& yield_;
  size_t rows_ = 0;
  size_t chunks_ = 0;
};

// The first stored day that can hold a programme of the spans: the day before the earliest, as
// a day's rows may start before its 05:00. None without spans (every day) or with none (no day
// is read then, but the query stays the same).
std::optional<DateTime> FirstDayOf(const std::vector<XmltvStartSpan>* starts) {
  if (starts == nullptr || starts->empty()) return std::nullopt;
  int64_t earliest = starts->front().from;
  for (const XmltvStartSpan& s : *starts) earliest = std::min(earliest, s.from);
  const DateTime day = AddDays(FromSerialSeconds(earliest), -1);
  return DateTime{day.year, day.month, day.day};
}

bool StartsWithin(const std::vector<XmltvStartSpan>& starts, const DateTime& start) {
  const int64_t at = ToSerialSeconds(start);
  return std::any_of(starts.begin(), starts.end(),
                     [at](const XmltvStartSpan& s) { return at >= s.from && at < s.to; });
}

// The programme of a stored row, or nullopt: a row without a code, or with starts one that
// starts outside every span, is passed over; one whose times do not read, or run backwards, is
// logged; an untitled one is only counted.
std::optional<Programme> ProgrammeOf(const DbRow& row, const std::vector<XmltvStartSpan>* starts,
                                     std::vector<std::u16string>& log_lines, XmltvCounts& tally) {
  const std::u16string* code = TextOf(row[kCode]);
  if (code == nullptr) return std::nullopt;
  const std::optional<DateTime> start = StoredDateTime(row[kStart]);
  const std::optional<DateTime> stop = StoredDateTime(row[kEnd]);
  if (starts != nullptr && start && !StartsWithin(*starts, *start)) return std::nullopt;
  if (!start || !stop || ToSerialSeconds(*stop) < ToSerialSeconds(*start)) {
    log_lines.push_back((start && stop ? kBackwardsRowLine : kBadRowLine) + *code + u" " +
                        Shown(row[kStart]) + u" " + Shown(row[kEnd]) + u" " + Shown(row[kContent]) +
                        u" " + Shown(row[kEventCode]));
    return std::nullopt;
  }
  const std::u16string* title = TextOf(row[kContent]);
  if (title == nullptr || IsBlankXmlText(*title)) {
    ++tally.untitled;
    return std::nullopt;
  }
  return Programme{*start, *stop, &row};
}

// The programmes of the rows by station code, in the rows' order, as ProgrammeOf takes them.
// Each row read counts for yielder.
ProgrammesByCode ReadProgrammes(const std::vector<DbRow>& rows,
                                const std::vector<XmltvStartSpan>* starts,
                                std::vector<std::u16string>& log_lines, XmltvCounts& tally,
                                Yielder& yielder) {
  ProgrammesByCode by_code;
  for (const DbRow& row : rows) {
    yielder.Row();
    if (std::optional<Programme> programme = ProgrammeOf(row, starts, log_lines, tally)) {
      by_code[*TextOf(row[kCode])].push_back(*programme);
    }
  }
  return by_code;
}

// The query's order is the engine's order of its date-time values; the export's is time.
void SortByStart(std::vector<Programme>& programmes) {
  std::stable_sort(programmes.begin(), programmes.end(),
                   [](const Programme& a, const Programme& b) {
                     return ToSerialSeconds(a.start) < ToSerialSeconds(b.start);
                   });
}

// Where each channel's programmes lie among the bytes StreamProgrammes wrote.
struct Segment {
  uint64_t offset = 0;
  uint64_t size = 0;
  int programmes = 0;
};

struct StreamedProgrammes {
  std::unordered_map<std::u16string, Segment> segments;
  // False when a channel's rows did not come by start: the document is then made in memory.
  bool by_start = true;
};

// The programme elements of the rows, written through write as the query returns them, station
// by station (the rows come ordered by code, so each channel's elements lie together). What is
// left out is logged and counted as ReadProgrammes does; each row counts for yielder.
StreamedProgrammes StreamProgrammes(
    DatabaseConnection& db, const std::vector<const XmltvChannel*>& listed,
    const std::vector<XmltvStartSpan>* starts, const std::optional<DateTime>& first_day,
    std::string_view time_zone, std::vector<std::u16string>& log_lines, XmltvCounts& tally,
    const std::function<void(std::string_view)>& write, Yielder& yielder) {
  StreamedProgrammes streamed;
  if (listed.empty()) return streamed;
  constexpr size_t kFlushAt = 1 << 16;
  std::string chunk;
  uint64_t written = 0;
  auto flush = [&] {
    if (chunk.empty()) return;
    write(chunk);
    written += chunk.size();
    chunk.clear();
  };
  Segment* segment = nullptr;
  std::u16string code_now;
  std::string channel_id;
  int64_t last_start = 0;
  std::vector<DbValue> params;
  const std::string sql = EventsQuery(listed, first_day, params);
  db.QueryEach(sql, params, [&](const DbRow& row) {
    yielder.Row();
    // Once the rows are out of order the document is made in memory, which reads them again.
    if (!streamed.by_start) return;
    const std::optional<Programme> programme = ProgrammeOf(row, starts, log_lines, tally);
    if (!programme) return;
    const std::u16string* code = TextOf(row[kCode]);
    const int64_t start_seconds = ToSerialSeconds(programme->start);
    if (segment == nullptr || *code != code_now) {
      if (segment != nullptr) {
        flush();
        segment->size = written - segment->offset;
      }
      code_now = *code;
      channel_id = XmltvChannelId(code_now);
      auto [it, added] = streamed.segments.try_emplace(code_now);
      if (!added) {
        streamed.by_start = false;  // the engine did not keep a code's rows together
        return;
      }
      segment = &it->second;
      segment->offset = written;
    } else if (start_seconds < last_start) {
      streamed.by_start = false;
      return;
    }
    last_start = start_seconds;
    XmlWriter xml(chunk, 1);
    WriteProgramme(xml, *programme, channel_id, time_zone);
    ++segment->programmes;
    if (chunk.size() >= kFlushAt) flush();
  });
  flush();
  if (segment != nullptr) segment->size = written - segment->offset;
  return streamed;
}

// The document's parts around the programmes: the declaration, <tv> and the channels that have
// programmes; and </tv>.
std::string DocumentHead(const std::vector<const XmltvChannel*>& listed,
                         const StreamedProgrammes& streamed, XmltvCounts& tally) {
  std::string head(kXmltvDocumentHead.substr(0, kXmltvDocumentHead.find("<tv")));
  XmlWriter xml(head);
  xml.Open("tv");
  xml.Attribute("generator-info-name", kProgramName);
  xml.EndAttributes();
  for (const XmltvChannel* c : listed) {
    if (streamed.segments.contains(c->code)) {
      WriteChannel(xml, *c, XmltvChannelId(c->code));
      ++tally.channels;
    }
  }
  return head;
}

std::string DocumentTail() {
  std::string tail;
  XmlWriter(tail, 1).Close("tv");
  return tail;
}

// Every row and the whole document in memory, for rows that do not come by start.
std::string BufferedDocument(DatabaseConnection& db, const std::vector<const XmltvChannel*>& listed,
                             const std::vector<XmltvStartSpan>* starts,
                             const std::optional<DateTime>& first_day, std::string_view time_zone,
                             std::vector<std::u16string>& log_lines, XmltvCounts& tally,
                             Yielder& yielder) {
  const std::vector<DbRow> rows = StoredEvents(db, listed, first_day);
  ProgrammesByCode by_code = ReadProgrammes(rows, starts, log_lines, tally, yielder);
  for (auto& [code, programmes] : by_code) SortByStart(programmes);

  std::string out;
  out.reserve(rows.size() * 400 + 256);
  out += kXmltvDocumentHead.substr(0, kXmltvDocumentHead.find("<tv"));
  XmlWriter xml(out);
  xml.Open("tv");
  xml.Attribute("generator-info-name", kProgramName);
  xml.EndAttributes();
  for (const XmltvChannel* c : listed) {
    if (by_code.contains(c->code)) {
      WriteChannel(xml, *c, XmltvChannelId(c->code));
      ++tally.channels;
    }
  }
  for (const XmltvChannel* c : listed) {
    auto it = by_code.find(c->code);
    if (it == by_code.end()) continue;
    const std::string id = XmltvChannelId(c->code);
    for (const Programme& p : it->second) {
      yielder.Row();
      WriteProgramme(xml, p, id, time_zone);
    }
    tally.programmes += static_cast<int>(it->second.size());
  }
  xml.Close("tv");
  return out;
}

// The streamed programmes again, channel by channel in the listed order: copy_segment hands
// over the bytes of each channel's segment.
void AppendProgrammes(const std::vector<const XmltvChannel*>& listed,
                      const StreamedProgrammes& streamed, XmltvCounts& tally,
                      const std::function<void(const Segment&)>& copy_segment) {
  for (const XmltvChannel* c : listed) {
    auto it = streamed.segments.find(c->code);
    if (it == streamed.segments.end()) continue;
    copy_segment(it->second);
    tally.programmes += it->second.programmes;
  }
}

// Whether a and b name one file, made or still to be made.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  const fs::path full_a = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return false;
  const fs::path full_b = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return !ec && full_a == full_b;
}

}  // namespace

std::string XmltvChannelId(std::u16string_view code) { return TextToUtf8(code) + kChannelIdSuffix; }

std::vector<XmltvChannel> ConfiguredChannels(const std::vector<Station>& stations) {
  std::vector<XmltvChannel> channels;
  for (const Station& s : stations) {
    if (!IsDecimal(s.code)) continue;
    const bool seen = std::any_of(channels.begin(), channels.end(),
                                  [&](const XmltvChannel& c) { return c.code == s.code; });
    if (!seen) channels.push_back({s.code, s.name});
  }
  return channels;
}

std::vector<XmltvChannel> StoredChannels(DatabaseConnection& db) {
  std::vector<XmltvChannel> channels;
  for (const DbRow& row : db.Query(kStationsSql, {})) {
    const std::u16string* code = TextOf(row[0]);
    if (code == nullptr || !IsDecimal(*code)) continue;
    const std::u16string* name = TextOf(row[1]);
    if (channels.empty() || channels.back().code != *code) channels.push_back({*code, u""});
    // Rows come by date: the last one names the station as it is now.
    channels.back().name = name != nullptr ? *name : u"";
  }
  return channels;
}

std::string XmltvDocument(DatabaseConnection& db, const std::vector<XmltvChannel>& channels,
                          std::string_view time_zone, std::vector<std::u16string>& log_lines,
                          XmltvCounts* counts, const std::vector<XmltvStartSpan>* starts,
                          const std::function<void()>& yield) {
  Yielder yielder(yield);
  XmltvCounts tally;
  const std::vector<const XmltvChannel*> listed = ListedChannels(channels);
  const std::optional<DateTime> first_day = FirstDayOf(starts);
  const size_t logged = log_lines.size();
  std::string programmes;
  const StreamedProgrammes streamed = StreamProgrammes(
      db, listed, starts, first_day, time_zone, log_lines, tally,
      [&](std::string_view bytes) { programmes.append(bytes); }, yielder);
  std::string out;
  if (!streamed.by_start) {
    log_lines.resize(logged);
    tally = {};
    out = BufferedDocument(db, listed, starts, first_day, time_zone, log_lines, tally, yielder);
  } else {
    out = DocumentHead(listed, streamed, tally);
    AppendProgrammes(listed, streamed, tally, [&](const Segment& segment) {
      out.append(programmes, static_cast<size_t>(segment.offset),
                 static_cast<size_t>(segment.size));
    });
    out += DocumentTail();
  }
  if (counts != nullptr) *counts = tally;
  return out;
}

std::u16string KeptFileRefusal(const fs::path& file, const std::vector<KeptFile>& kept) {
  const fs::path target = ReplacedFile(file);
  for (const KeptFile& k : kept) {
    if (SameFile(target, k.path)) return k.what + u"なので上書きしません";
  }
  return {};
}

namespace {

// Why the file could not be written, in the log's words.
std::u16string ReplaceReason(const ReplaceFailure& failure) {
  if (failure.step == ReplaceFailure::Step::kOpen && failure.error == ENOENT) {
    return u"フォルダがありません";
  }
  return Utf8ToText(failure.reason);
}

// Why the export must not replace file, or empty text when it may.
std::u16string Refusal(const fs::path& file, const std::vector<KeptFile>& kept) {
  if (std::u16string kept_file = KeptFileRefusal(file, kept); !kept_file.empty()) return kept_file;
  const fs::path target = ReplacedFile(file);
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory) {
    return {};  // a folder in the way fails the write with its own reason
  }
  constexpr char16_t kNotOurs[] = u"norvex4 が書いた XMLTV ファイルではないので上書きしません";
  if (status.type() != fs::file_type::regular) return kNotOurs;
  std::FILE* in = OpenFile(target, "rb");
  if (in == nullptr) return {};  // the write names the reason
  std::string head(kXmltvDocumentHead.size(), '\0');
  head.resize(std::fread(head.data(), 1, head.size(), in));
  std::fclose(in);
  return head == kXmltvDocumentHead ? std::u16string() : kNotOurs;
}

// The programmes of the configured channels, kept beside the file while the query runs (the
// channels that the document lists first are known only at its end), then the file written
// whole through its temporary name.
class ProgrammeSpool {
 public:
  explicit ProgrammeSpool(fs::path file) : file_(std::move(file)) {
#if defined(_WIN32)
    out_ = OpenFile(file_, "w+b");
    if (out_ == nullptr) open_error_ = errno;
#else
    // A link planted under the spool's name must not lead the write elsewhere.
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) out_ = ::fdopen(fd, "w+b");
    if (out_ == nullptr) {
      open_error_ = errno;
      if (fd >= 0) ::close(fd);
    }
#endif
  }
  // errno of a spool that could not be made, else 0.
  int open_error() const { return out_ == nullptr ? open_error_ : 0; }
  ~ProgrammeSpool() {
    if (out_ != nullptr) std::fclose(out_);
    std::error_code ec;
    fs::remove(file_, ec);
  }
  ProgrammeSpool(const ProgrammeSpool&) = delete;
  ProgrammeSpool& operator=(const ProgrammeSpool&) = delete;

  void Write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) Fail(errno);
  }
  // The bytes of segment, handed to append in pieces; each piece counts for yielder.
  void Copy(const Segment& segment, const AppendBytes& append, Yielder& yielder) {
    if (std::fflush(out_) != 0) Fail(errno);
#ifdef _WIN32
    if (_fseeki64(out_, static_cast<int64_t>(segment.offset), SEEK_SET) != 0) Fail(errno);
#else
    if (fseeko(out_, static_cast<off_t>(segment.offset), SEEK_SET) != 0) Fail(errno);
#endif
    std::vector<char> buffer(1 << 16);
    for (uint64_t left = segment.size; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      const size_t got = std::fread(buffer.data(), 1, want, out_);
      if (got == 0) Fail(errno);
      append(std::string_view(buffer.data(), got));
      left -= got;
      yielder.Chunk();
    }
  }

 private:
  [[noreturn]] void Fail(int error) {
    throw std::runtime_error(TextToUtf8(PathToText(file_)) + ": " +
                             std::strerror(error != 0 ? error : EIO));
  }

  fs::path file_;
  std::FILE* out_ = nullptr;
  int open_error_ = 0;
};

std::optional<ReplaceFailure> WriteStreamed(DatabaseConnection& db, const fs::path& file,
                                            const Settings& settings,
                                            std::vector<std::u16string>& log_lines,
                                            XmltvCounts& counts, const std::function<void()>& yield,
                                            const std::optional<DateTime>& first_day) {
  Yielder yielder(yield);
  const std::vector<XmltvChannel> channels = ConfiguredChannels(settings.stations);
  const std::vector<const XmltvChannel*> listed = ListedChannels(channels);
  fs::path spool_name = file;
  spool_name += ".programmes.tmp";
  ProgrammeSpool spool(spool_name);
  if (const int error = spool.open_error(); error != 0) {
    return ReplaceFailure{ReplaceFailure::Step::kOpen, error, std::strerror(error)};
  }
  const size_t logged = log_lines.size();
  XmltvCounts tally;
  const StreamedProgrammes streamed = StreamProgrammes(
      db, listed, nullptr, first_day, settings.time_zone, log_lines, tally,
      [&](std::string_view bytes) { spool.Write(bytes); }, yielder);
  if (!streamed.by_start) {
    log_lines.resize(logged);
    tally = {};
    const std::string document = BufferedDocument(db, listed, nullptr, first_day,
                                                  settings.time_zone, log_lines, tally, yielder);
    counts = tally;
    return ReplaceFileContents(file, document);
  }
  const std::string head = DocumentHead(listed, streamed, tally);
  const std::optional<ReplaceFailure> failure =
      ReplaceFileWritten(file, [&](const AppendBytes& append) {
        append(head);
        AppendProgrammes(listed, streamed, tally,
                         [&](const Segment& segment) { spool.Copy(segment, append, yielder); });
        append(DocumentTail());
      });
  counts = tally;
  return failure;
}

}  // namespace

bool ExportXmltv(DatabaseEngine& engine, const Settings& settings,
                 std::vector<std::u16string>& log_lines, const std::vector<KeptFile>& kept,
                 const std::function<void()>& yield, const std::optional<DateTime>& first_day) {
  const fs::path file = TextToPath(settings.xmltv_path);
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  const std::u16string shown = PathToText(ec ? file : absolute);

  std::vector<KeptFile> own = kept;
  own.push_back({GuideDatabasePath(settings), u"ガイドデータベース"});
  std::u16string reason = Refusal(file, own);
  XmltvCounts counts;
  if (reason.empty()) {
    try {
      std::unique_ptr<DatabaseConnection> db =
          engine.Open(GuideDatabasePath(settings), settings.database_password);
      db->SetLockWaitNotice([&log_lines] { log_lines.push_back(kLockWaitLine); });
      db->SetSinglePass();
      if (yield) {
        // The one read query may sort for seconds before its first row, or wait for a lock.
        db->SetStatementYield(yield);
        db->SetLockWaitYield(yield);
      }
      if (const auto failure =
              WriteStreamed(*db, file, settings, log_lines, counts, yield, first_day)) {
        reason = ReplaceReason(*failure);
      }
    } catch (const std::exception& failure) {
      reason = Utf8ToText(failure.what());
    }
  }
  if (!reason.empty()) {
    log_lines.push_back(u"XMLTV ファイル " + shown + u" を書けません: " + reason);
    return false;
  }
  std::u16string line = u"XMLTV ファイル " + shown + u" に書き出しました (" +
                        Decimal(counts.channels) + u"局 " + Decimal(counts.programmes) + u"番組";
  if (counts.untitled > 0) line += u"、番組名のない " + Decimal(counts.untitled) + u"番組を除く";
  log_lines.push_back(line + u")");
  return true;
}

}  // namespace norvex
