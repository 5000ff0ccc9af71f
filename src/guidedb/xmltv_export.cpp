#include "guidedb/xmltv_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>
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
const std::string* TextOf(const DbUtf8Value& value) { return std::get_if<std::string>(&value); }

// The text of a column's UTF-8 (TextToColumnUtf8), in out's room.
void ColumnText(std::string_view utf8, std::u16string& out) {
  out.clear();
  AppendUtf8AsText(utf8, out, true);
}

std::u16string ColumnText(std::string_view utf8) {
  std::u16string text;
  ColumnText(utf8, text);
  return text;
}

// A stored date-time: the engine's value, or its text.
std::optional<DateTime> StoredDateTime(const DbUtf8Value& value) {
  if (const auto* t = std::get_if<DateTime>(&value)) return *t;
  const std::string* text = TextOf(value);
  if (text == nullptr) return std::nullopt;
  return ParseDatabaseDateTime(ColumnText(*text));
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

std::u16string Shown(const DbUtf8Value& value) {
  if (const std::string* text = TextOf(value)) return ColumnText(*text);
  if (const auto* t = std::get_if<DateTime>(&value)) return FormatDateMinute(*t);
  if (const auto* n = std::get_if<int64_t>(&value)) return Decimal(*n);
  return u"NULL";
}

struct Programme {
  DateTime start;
  DateTime stop;
  const DbUtf8Row* row;
};

// The texts that the marks, the cast and the episode are read from, kept from row to row.
struct ReadTexts {
  std::u16string title;
  std::u16string summary;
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

void WriteUtf8Element(XmlWriter& xml, std::string_view name, std::string_view text) {
  xml.Open(name);
  xml.Attribute("lang", kLanguage);
  xml.Utf8TextAndClose(name, text);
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

// The elements follow the DTD's order: a validator refuses any other. The stored texts are
// written as the engine hands their bytes; the marks, the cast and the episode are read from
// texts.
void WriteProgramme(XmlWriter& xml, const Programme& p, const std::string& channel_id,
                    std::string_view time_zone, ReadTexts& texts) {
  const DbUtf8Row& row = *p.row;
  const std::string& title = *TextOf(row[kContent]);
  const std::string* summary = TextOf(row[kSummary]);
  const std::string_view summary_bytes =
      summary != nullptr ? std::string_view(*summary) : std::string_view();
  ColumnText(title, texts.title);
  ColumnText(summary_bytes, texts.summary);
  const std::u16string_view summary_text = texts.summary;
  const TitleMarks marks = ReadTitleMarks(texts.title);
  xml.Open("programme");
  xml.Attribute("start", std::string_view(XmltvTime(p.start, time_zone)));
  xml.Attribute("stop", std::string_view(XmltvTime(p.stop, time_zone)));
  xml.Attribute("channel", std::string_view(channel_id));
  xml.EndAttributes();
  if (marks.title == texts.title) {
    WriteUtf8Element(xml, "title", title);
  } else {
    WriteTextElement(xml, "title", marks.title);
  }
  if (!IsBlankXmlUtf8(summary_bytes)) WriteUtf8Element(xml, "desc", summary_bytes);
  WriteCredits(xml, CastOf(summary_text));
  if (const std::string* key = TextOf(row[kKey])) {
    if (const Genre* genre = GenreOfKey(ColumnText(*key))) WriteCategories(xml, *genre);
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

// Runs a yield every few thousand rows, and every megabyte or so of the document written: two
// million rows take some seconds, and each stretch between yields stays short.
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
std::optional<Programme> ProgrammeOf(const DbUtf8Row& row,
                                     const std::vector<XmltvStartSpan>* starts,
                                     std::vector<std::u16string>& log_lines, XmltvCounts& tally) {
  const std::string* code = TextOf(row[kCode]);
  if (code == nullptr) return std::nullopt;
  const std::optional<DateTime> start = StoredDateTime(row[kStart]);
  const std::optional<DateTime> stop = StoredDateTime(row[kEnd]);
  if (starts != nullptr && start && !StartsWithin(*starts, *start)) return std::nullopt;
  if (!start || !stop || ToSerialSeconds(*stop) < ToSerialSeconds(*start)) {
    log_lines.push_back((start && stop ? kBackwardsRowLine : kBadRowLine) + ColumnText(*code) +
                        u" " + Shown(row[kStart]) + u" " + Shown(row[kEnd]) + u" " +
                        Shown(row[kContent]) + u" " + Shown(row[kEventCode]));
    return std::nullopt;
  }
  const std::string* title = TextOf(row[kContent]);
  if (title == nullptr || IsBlankXmlUtf8(*title)) {
    ++tally.untitled;
    return std::nullopt;
  }
  return Programme{*start, *stop, &row};
}

// The programme elements of one channel, in the order its rows came.
struct ChannelProgrammes {
  struct Element {
    int64_t start;  // serial seconds
    size_t offset;  // in elements
  };
  std::string elements;
  std::vector<Element> placed;
  bool by_start = true;  // each element starts no earlier than the one before
};

// The programme elements of the rows of the listed channels, one channel by the other, read in
// one pass: the channels that the document lists first are known only once every row is read.
// What is left out is logged and counted as ProgrammeOf says; each row counts for yielder.
std::vector<ChannelProgrammes> ReadProgrammes(DatabaseConnection& db,
                                              const std::vector<const XmltvChannel*>& listed,
                                              const std::vector<XmltvStartSpan>* starts,
                                              const std::optional<DateTime>& first_day,
                                              std::string_view time_zone,
                                              std::vector<std::u16string>& log_lines,
                                              XmltvCounts& tally, Yielder& yielder) {
  std::vector<ChannelProgrammes> by_channel(listed.size());
  if (listed.empty()) return by_channel;
  std::vector<std::string> codes;
  std::vector<std::string> ids;
  for (const XmltvChannel* c : listed) {
    codes.push_back(TextToUtf8(c->code));
    ids.push_back(XmltvChannelId(c->code));
  }
  size_t channel = 0;  // the last row's: the rows come by code
  ReadTexts texts;
  std::vector<DbValue> params;
  const std::string sql = EventsQuery(listed, first_day, params);
  db.QueryEachUtf8(sql, params, [&](const DbUtf8Row& row) {
    yielder.Row();
    const std::optional<Programme> programme = ProgrammeOf(row, starts, log_lines, tally);
    if (!programme) return;
    const std::string& code = *TextOf(row[kCode]);
    if (codes[channel] != code) {
      const auto it = std::find(codes.begin(), codes.end(), code);
      if (it == codes.end()) return;
      channel = static_cast<size_t>(it - codes.begin());
    }
    ChannelProgrammes& programmes = by_channel[channel];
    const int64_t start = ToSerialSeconds(programme->start);
    if (!programmes.placed.empty() && start < programmes.placed.back().start) {
      programmes.by_start = false;
    }
    programmes.placed.push_back({start, programmes.elements.size()});
    XmlWriter xml(programmes.elements, 1);
    WriteProgramme(xml, *programme, ids[channel], time_zone, texts);
  });
  return by_channel;
}

// Bytes handed on in pieces of some tens of kilobytes, each counting for yielder.
class PieceWriter {
 public:
  PieceWriter(const AppendBytes& append, Yielder& yielder) : append_(append), yielder_(yielder) {}
  ~PieceWriter() = default;
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  void Add(std::string_view bytes) {
    if (pending_.size() + bytes.size() < kPiece) {
      pending_ += bytes;
      return;
    }
    Flush();
    for (; bytes.size() >= kPiece; bytes.remove_prefix(kPiece)) Hand(bytes.substr(0, kPiece));
    pending_ = bytes;
  }
  void Flush() {
    if (pending_.empty()) return;
    Hand(pending_);
    pending_.clear();
  }

 private:
  static constexpr size_t kPiece = 1 << 16;
  void Hand(std::string_view piece) {
    append_(piece);
    yielder_.Chunk();
  }

  const AppendBytes& append_;
  Yielder& yielder_;
  std::string pending_;
};

// The whole document through append: the declaration and <tv>, the channels that have
// programmes, their programmes channel by channel in the listed order (each by start), </tv>.
void WriteDocument(const std::vector<const XmltvChannel*>& listed,
                   const std::vector<ChannelProgrammes>& by_channel, XmltvCounts& tally,
                   const AppendBytes& append, Yielder& yielder) {
  std::string head(kXmltvDocumentHead.substr(0, kXmltvDocumentHead.find("<tv")));
  XmlWriter xml(head);
  xml.Open("tv");
  xml.Attribute("generator-info-name", kProgramName);
  xml.EndAttributes();
  for (size_t i = 0; i < listed.size(); ++i) {
    if (by_channel[i].placed.empty()) continue;
    WriteChannel(xml, *listed[i], XmltvChannelId(listed[i]->code));
    ++tally.channels;
  }
  PieceWriter out(append, yielder);
  out.Add(head);
  for (const ChannelProgrammes& programmes : by_channel) {
    tally.programmes += static_cast<int>(programmes.placed.size());
    if (programmes.by_start) {
      out.Add(programmes.elements);
      continue;
    }
    // The query's order is the engine's order of its date-time values; the export's is time.
    std::vector<size_t> order(programmes.placed.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return programmes.placed[a].start < programmes.placed[b].start;
    });
    for (size_t i : order) {
      const size_t from = programmes.placed[i].offset;
      const size_t to = i + 1 < programmes.placed.size() ? programmes.placed[i + 1].offset
                                                         : programmes.elements.size();
      out.Add(std::string_view(programmes.elements).substr(from, to - from));
    }
  }
  std::string tail;
  XmlWriter(tail, 1).Close("tv");
  out.Add(tail);
  out.Flush();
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
  const std::vector<ChannelProgrammes> programmes =
      ReadProgrammes(db, listed, starts, FirstDayOf(starts), time_zone, log_lines, tally, yielder);
  std::string out;
  WriteDocument(
      listed, programmes, tally, [&](std::string_view bytes) { out += bytes; }, yielder);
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

// The document written once, through the file's temporary name: the rows are read once that
// name is made, so that a file that cannot be made costs no read.
std::optional<ReplaceFailure> WriteExport(DatabaseConnection& db, const fs::path& file,
                                          const Settings& settings,
                                          std::vector<std::u16string>& log_lines,
                                          XmltvCounts& counts, const std::function<void()>& yield,
                                          const std::optional<DateTime>& first_day) {
  Yielder yielder(yield);
  const std::vector<XmltvChannel> channels = ConfiguredChannels(settings.stations);
  const std::vector<const XmltvChannel*> listed = ListedChannels(channels);
  XmltvCounts tally;
  const std::optional<ReplaceFailure> failure =
      ReplaceFileWritten(file, [&](const AppendBytes& append) {
        const std::vector<ChannelProgrammes> programmes = ReadProgrammes(
            db, listed, nullptr, first_day, settings.time_zone, log_lines, tally, yielder);
        WriteDocument(listed, programmes, tally, append, yielder);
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
              WriteExport(*db, file, settings, log_lines, counts, yield, first_day)) {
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
