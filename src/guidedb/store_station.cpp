#include "guidedb/store_station.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "entries/entry_row.h"
#include "entries/post_process.h"
#include "guidedb/guide_database.h"

namespace norvex {

namespace {

constexpr char16_t kBusyText[] = u"変換登録中";
constexpr char16_t kNoRowsLine[] = u"追加するデータが無いので Exit";
constexpr char16_t kBadStationLine[] = u"局コードが数値でないので登録しません ";
constexpr char16_t kBadRowLine[] = u"日時が読めない行は登録しません ";
constexpr char16_t kIdeographicSpace[] = u"\u3000";
constexpr char16_t kEventCode2[] = u"000000000000";

// Where an event row's start stands among its values (EventValues).
constexpr size_t kStartValue = 4;

constexpr char kBefore[] = "start_date < ?";
constexpr char kDeleteStationsBefore[] = "DELETE FROM station WHERE start_date < ?";
constexpr char kDeleteEventsBefore[] = "DELETE FROM event WHERE start_date < ?";
constexpr char kInsertStation[] =
    "INSERT INTO station (station_code, station_name, start_date, link_station_code) "
    "VALUES (?, ?, ?, ?)";
constexpr char kInsertEvent[] =
    "INSERT INTO event (station_code, event_code, event_code2, start_date, event_stime, "
    "event_etime, event_content, event_column, key_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Two decimal digits at text[from], or -1.
int TwoDigits(std::u16string_view text, size_t from) {
  return static_cast<int>(ReadDecimal(text.substr(from, 2)).value_or(-1));
}

// Appends the upper-case hexadecimal of value, no leading zeros.
void AppendHex(std::u16string& out, uint64_t value) {
  char16_t digits[16];
  size_t k = std::size(digits);
  do {
    digits[--k] = u"0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out.append(digits + k, std::size(digits) - k);
}

// The station code as a decimal number; nullopt unless it is a run of decimal digits.
std::optional<int64_t> StationNumber(std::u16string_view code) {
  if (code.size() > 18) return std::nullopt;
  return ReadDecimal(code);
}

// The event row of one entry row; nullopt when its dates no longer read as dates.
std::optional<std::vector<DbValue>> EventValues(std::u16string_view row,
                                                std::u16string_view station_code,
                                                int64_t station_number, const Settings& settings) {
  const EntryFields f = SplitEntryRow(row);
  const std::optional<DateTime> date = ParseDateText(f.target_date);
  const std::optional<DateTime> start = ParseDateText(f.start);
  const std::optional<DateTime> end = ParseDateText(f.end);
  std::optional<std::u16string> code = EventCode(f.start, station_number);
  if (!date || !start || !end || !code) return std::nullopt;
  std::u16string content(f.title);
  if ((settings.titlx & 1) != 0 && !f.summary.empty()) {
    content += kIdeographicSpace;
    content += f.summary;
  }
  content += settings.title_suffix;
  DbValue column = Null{};
  if (!f.summary.empty()) column = std::u16string(f.summary);
  // Built in place: a braced list would copy every text once more.
  std::vector<DbValue> values;
  values.reserve(9);
  values.emplace_back(std::u16string(station_code));
  values.emplace_back(std::move(*code));
  values.emplace_back(std::u16string(kEventCode2));
  values.emplace_back(*date);
  values.emplace_back(*start);
  values.emplace_back(*end);
  values.emplace_back(std::move(content));
  values.emplace_back(std::move(column));
  values.emplace_back(std::u16string(f.genre));
  return values;
}

}  // namespace

std::optional<std::u16string> EventCode(std::u16string_view start_text, int64_t station_number) {
  if (start_text.size() < 16 || station_number < 0) return std::nullopt;
  const int month = TwoDigits(start_text, 5);
  const int day = TwoDigits(start_text, 8);
  const int hour = TwoDigits(start_text, 11);
  const int minute = TwoDigits(start_text, 14);
  if (month < 0 || day < 0 || hour < 0 || minute < 0) return std::nullopt;
  const int32_t n = (month * 31 + day) * 1440 + hour * 60 + minute;
  // Half of an odd N lies between two neighbours; the even one is taken.
  int32_t k = n / 2;
  if (n % 2 != 0 && k % 2 != 0) ++k;
  std::u16string code;
  code.reserve(8 + 16 + 6);
  AppendHex(code, static_cast<uint32_t>(k));
  AppendHex(code, static_cast<uint64_t>(station_number));
  code += u"000000";
  return code;
}

namespace {

// Shows the station being stored and post-processes its rows; false when there is nothing to
// write (no rows, or a cancel during the post-processing).
bool PostProcessed(StoreContext& ctx, EntryList& entries) {
  ctx.host.ShowStatus(kBusyText);
  if (entries.empty()) {
    ctx.host.Log(kNoRowsLine);
    return false;
  }
  ctx.host.ShowStoring(true);
  PostProcessEntries(ctx.host, entries, ctx.settings, ctx.conversion_counter);
  ctx.conversion_counter = 0;
  return ctx.host.BatchRunning();
}

// The station's number and the target date, which every event row needs; nullopt, logged,
// when the code does not read as a number.
std::optional<std::pair<int64_t, DateTime>> StationAndDate(StoreContext& ctx,
                                                           std::u16string_view station_code,
                                                           std::u16string_view station_name) {
  ScreenPort& host = ctx.host;
  const std::optional<int64_t> station_number = StationNumber(station_code);
  if (!station_number) {
    host.Log(kBadStationLine + std::u16string(station_code) + u" " + std::u16string(station_name));
    host.ShowStoring(false);
    return std::nullopt;
  }
  return std::pair{*station_number, ctx.batch.target_date};
}

// The day before which every station's rows go: the purge cutoff, on today's page when
// mdbment=del asks for it.
std::optional<DateTime> PurgeBefore(const StoreContext& ctx) {
  const BatchFields& batch = ctx.batch;
  if (ctx.settings.mdbment != u"del" || batch.target_date != batch.today) return std::nullopt;
  return batch.purge_cutoff;
}

// Reads every entry row into the day's event rows, wrapping titles first when titlx asks; a row
// whose dates do not read is logged and left out.
void ReadEvents(StoreContext& ctx, EntryList& entries, int64_t station_number, StationDay& day) {
  const Settings& settings = ctx.settings;
  const int rows = static_cast<int>(entries.size());
  day.events.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    if ((settings.titlx & 2) != 0) {
      WrapTitle(ctx.host, entries, ctx.charset, settings, static_cast<int16_t>(i));
    }
    const std::u16string& row = entries[static_cast<size_t>(i)];
    std::optional<std::vector<DbValue>> values =
        EventValues(row, day.code, station_number, settings);
    if (!values) {
      ctx.host.Log(kBadRowLine + row);
      continue;
    }
    day.events.push_back(std::move(*values));
  }
}

}  // namespace

std::optional<StationDay> PrepareStation(StoreContext& ctx, EntryList& entries,
                                         std::u16string_view station_code,
                                         std::u16string_view station_name, StoreResult& result) {
  result = StoreResult{};
  if (!PostProcessed(ctx, entries)) return std::nullopt;
  result.rows = static_cast<int>(entries.size());
  const auto station_and_date = StationAndDate(ctx, station_code, station_name);
  if (!station_and_date) return std::nullopt;

  StationDay day;
  day.code = std::u16string(station_code);
  day.name = std::u16string(station_name);
  day.target_date = station_and_date->second;
  day.purge_before = PurgeBefore(ctx);
  day.day_start = ctx.batch.broadcast_day_start;
  day.result = result;
  ReadEvents(ctx, entries, station_and_date->first, day);
  return day;
}

void LeaveOutEarlierDays(StationDay& day) {
  if (!day.day_start) return;
  const int64_t from = ToSerialSeconds(*day.day_start);
  const auto earlier = std::remove_if(day.events.begin(), day.events.end(), [from](const auto& v) {
    const DateTime* start = std::get_if<DateTime>(&v[kStartValue]);
    return start != nullptr && ToSerialSeconds(*start) < from;
  });
  day.result.rows -= static_cast<int>(day.events.end() - earlier);
  day.events.erase(earlier, day.events.end());
}

DayWriteOutcome OutcomeOfDayWrite(bool station_row_refused, size_t programme_rows,
                                  size_t programme_rows_refused) {
  if (station_row_refused || (programme_rows > 0 && programme_rows_refused >= programme_rows)) {
    return {};
  }
  return {true, static_cast<int>(programme_rows - programme_rows_refused)};
}

namespace {

std::string RefusalOf(const DatabaseConnection& db) {
  std::string reason = db.RefusalReason();
  if (reason.empty()) reason = "the table refused the row";
  return reason;
}

// Writes the day's new rows; a programme row the table refuses is left out and the rest is
// still written. Returns the engine's reason when the day is not written (OutcomeOfDayWrite): the
// caller undoes its unit (the savepoint or the transaction it was written in) and the day keeps
// its old rows.
std::optional<std::string> InsertStationDay(DatabaseConnection& db, StationDay& day) {
  day.result.rows_stored = 0;
  std::string refusal;
  const bool station_refused = db.Execute(kInsertStation, {day.code, day.name, day.target_date,
                                                           day.code}) == ExecResult::kRefused;
  size_t refused = 0;
  if (station_refused) {
    refusal = RefusalOf(db);
  } else {
    for (const std::vector<DbValue>& values : day.events) {
      if (db.Execute(kInsertEvent, values) == ExecResult::kDone) continue;
      ++refused;
      if (refusal.empty()) refusal = RefusalOf(db);
    }
  }
  const DayWriteOutcome outcome = OutcomeOfDayWrite(station_refused, day.events.size(), refused);
  if (!outcome.written) return refusal;
  day.result.rows_stored = outcome.rows_stored;
  return std::nullopt;
}

// Leaves the connection without a transaction, whatever state a failure left it in.
void EndTransaction(DatabaseConnection& db) {
  try {
    db.Rollback();
  } catch (const DatabaseError&) {
    // The engine rolls back by itself when it cannot go on; nothing is left to undo.
  }
}

void MarkWritten(std::vector<StationDay>& days, size_t count) {
  for (size_t k = 0; k < count; ++k) days[k].result.written = !days[k].result.refusal;
}

// Purges every station's rows dated before the first day's cutoff, when it has one.
void PurgeOldDays(DatabaseConnection& db, const StationDay& first) {
  if (!first.purge_before) return;
  db.Execute(kDeleteStationsBefore, {*first.purge_before});
  db.Execute(kDeleteEventsBefore, {*first.purge_before});
}

// Commits, or leaves the connection without a transaction and throws on.
void CommitOrEnd(DatabaseConnection& db) {
  try {
    db.Commit();
  } catch (const DatabaseError&) {
    EndTransaction(db);
    throw;
  }
}

// A station's day among the rows that a deletion selects, with the rows it holds in each table.
struct StationDayRows {
  DbValue station;
  DbValue date;
  size_t events = 0;
  size_t stations = 0;
  size_t rows() const { return events + stations; }
};

// The text a key value is ordered by: a date as the database's date-time text, which sorts by
// time.
std::string KeyText(const DbValue& value) {
  if (const auto* t = std::get_if<DateTime>(&value)) return FormatDatabaseDateTime(*t);
  if (const auto* s = std::get_if<std::u16string>(&value)) return TextToUtf8(*s);
  if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  return {};
}

// The station days whose rows where selects, the oldest first; rows without a station or a date
// are left to the plain deletion that ends the work.
std::vector<StationDayRows> StationDaysOf(DatabaseConnection& db, const std::string& where,
                                          const std::vector<DbValue>& values) {
  std::map<std::pair<std::string, std::string>, StationDayRows> found;
  for (const char* table : {"event", "station"}) {
    const std::string sql = std::string("SELECT station_code, start_date, COUNT(*) FROM ") + table +
                            " WHERE " + where + " GROUP BY station_code, start_date";
    for (const DbRow& row : db.Query(sql, values)) {
      if (row.size() != 3 || std::holds_alternative<Null>(row[0]) ||
          std::holds_alternative<Null>(row[1])) {
        continue;
      }
      const auto* count = std::get_if<int64_t>(&row[2]);
      StationDayRows& day = found[{KeyText(row[1]), KeyText(row[0])}];
      day.station = row[0];
      day.date = row[1];
      (table[0] == 'e' ? day.events : day.stations) =
          count != nullptr && *count > 0 ? static_cast<size_t>(*count) : 0;
    }
  }
  std::vector<StationDayRows> days;
  days.reserve(found.size());
  for (auto& [key, day] : found) days.push_back(std::move(day));
  return days;
}

// Runs the statements of one piece in a transaction of its own; what a statement refuses is
// counted in refused, the rest of the piece still goes.
class Pieces {
 public:
  explicit Pieces(DatabaseConnection& db) : db_(db) {}

  template <typename Statements>
  void Run(Statements&& statements) {
    db_.Begin();
    try {
      statements();
    } catch (const DatabaseError&) {
      EndTransaction(db_);
      throw;
    }
    CommitOrEnd(db_);
  }
  void Execute(const std::string& sql, const std::vector<DbValue>& values) {
    if (db_.Execute(sql, values) == ExecResult::kRefused) refused_ = true;
  }
  bool refused() const { return refused_; }

 private:
  DatabaseConnection& db_;
  bool refused_ = false;
};

constexpr char kDeleteEventsOfDay[] = "DELETE FROM event WHERE station_code = ? AND start_date = ?";
constexpr char kDeleteStationsOfDay[] =
    "DELETE FROM station WHERE station_code = ? AND start_date = ?";
constexpr char kEventCodesOfDay[] =
    "SELECT event_code FROM event WHERE station_code = ? AND start_date = ?";
constexpr char kDeleteEvent[] = "DELETE FROM event WHERE event_code = ?";

// A station's day too large for one piece: its programmes by event code, bound at a time, then
// its station rows with what is left.
void DeleteLargeStationDay(DatabaseConnection& db, Pieces& pieces, const StationDayRows& day,
                           size_t bound) {
  std::vector<DbValue> codes;
  for (const DbRow& row : db.Query(kEventCodesOfDay, {day.station, day.date})) {
    if (!row.empty() && !std::holds_alternative<Null>(row[0])) codes.push_back(row[0]);
  }
  for (size_t from = 0; from < codes.size(); from += bound) {
    pieces.Run([&] {
      for (size_t k = from; k < std::min(codes.size(), from + bound); ++k) {
        pieces.Execute(kDeleteEvent, {codes[k]});
      }
    });
  }
  pieces.Run([&] {
    pieces.Execute(kDeleteEventsOfDay, {day.station, day.date});
    pieces.Execute(kDeleteStationsOfDay, {day.station, day.date});
  });
}

}  // namespace

bool DeleteGuideRows(DatabaseConnection& db, std::string_view where,
                     const std::vector<DbValue>& values) {
  const std::string condition(where);
  const std::string delete_events = "DELETE FROM event WHERE " + condition;
  const std::string delete_stations = "DELETE FROM station WHERE " + condition;
  Pieces pieces(db);
  const size_t bound = db.TransactionRowBound();
  if (bound > 0) {
    std::vector<const StationDayRows*> piece;
    size_t piece_rows = 0;
    auto flush = [&] {
      if (piece.empty()) return;
      pieces.Run([&] {
        for (const StationDayRows* day : piece) {
          pieces.Execute(kDeleteEventsOfDay, {day->station, day->date});
          pieces.Execute(kDeleteStationsOfDay, {day->station, day->date});
        }
      });
      piece.clear();
      piece_rows = 0;
    };
    const std::vector<StationDayRows> days = StationDaysOf(db, condition, values);
    for (const StationDayRows& day : days) {
      if (day.rows() > bound) {
        flush();
        DeleteLargeStationDay(db, pieces, day, bound);
        continue;
      }
      if (piece_rows + day.rows() > bound) flush();
      piece.push_back(&day);
      piece_rows += day.rows();
    }
    flush();
  }
  pieces.Run([&] {
    pieces.Execute(delete_events, values);
    pieces.Execute(delete_stations, values);
  });
  return !pieces.refused();
}

namespace {

// The deletions of one target date's rows in both tables, station by station, in the engine's
// own form, which may find the rows of every station and day at once.
struct DayDeletions {
  DayDeletions(DatabaseConnection& db, const DateTime& day)
      : date(day),
        stations(db.KeyedDelete("station", "station_code", "start_date", day)),
        events(db.KeyedDelete("event", "station_code", "start_date", day)) {}

  DateTime date;
  std::unique_ptr<KeyedDeletion> stations;
  std::unique_ptr<KeyedDeletion> events;
};

// Sets the day's refusal when the table refused it whole: its unit is then to be undone.
void ReplaceStationDay(DatabaseConnection& db, DayDeletions& deletions, StationDay& day) {
  deletions.stations->Delete(day.code);
  deletions.events->Delete(day.code);
  day.result.refusal = InsertStationDay(db, day);
}

// A first day refused whole was rolled back with its transaction; the purge of older days goes
// on by itself.
void PurgeAlone(DatabaseConnection& db, const StationDay& day) {
  if (!day.purge_before) return;
  db.Begin();
  try {
    PurgeOldDays(db, day);
  } catch (const DatabaseError&) {
    EndTransaction(db);
    throw;
  }
  CommitOrEnd(db);
}

// Each station in a transaction of its own, the purge in the first one: Access SQL has no
// savepoints, and the Access driver gives ODBC one level of transactions. Where a transaction's
// rows are bounded, the purge goes first, in pieces of its own.
void WriteEachAlone(DatabaseConnection& db, std::vector<StationDay>& days) {
  const bool purge_apart = db.TransactionRowBound() > 0;
  if (purge_apart && days.front().purge_before) {
    DeleteGuideRows(db, kBefore, {*days.front().purge_before});
  }
  for (size_t k = 0; k < days.size(); ++k) {
    StationDay& day = days[k];
    db.Begin();
    try {
      if (k == 0 && !purge_apart) PurgeOldDays(db, day);
      DayDeletions deletions(db, day.target_date);
      ReplaceStationDay(db, deletions, day);
      if (day.result.refusal) db.Rollback();
    } catch (const DatabaseError&) {
      EndTransaction(db);
      throw;
    }
    if (day.result.refusal) {
      if (k == 0 && !purge_apart) PurgeAlone(db, day);
      continue;
    }
    CommitOrEnd(db);
    day.result.written = true;
  }
}

// Several stations in one transaction, each in a savepoint of its own: one commit for the day.
class WriteTogether {
 public:
  WriteTogether(DatabaseConnection& db, std::vector<StationDay>& days) : db_(db), days_(days) {}

  void Run() {
    db_.Begin();
    try {
      PurgeOldDays(db_, days_.front());
      std::optional<DayDeletions> deletions;
      for (; done_ < days_.size(); ++done_) {
        StationDay& day = days_[done_];
        db_.SavepointBegin();
        in_savepoint_ = true;
        if (!deletions || deletions->date != day.target_date) {
          deletions.emplace(db_, day.target_date);
        }
        ReplaceStationDay(db_, *deletions, day);
        if (day.result.refusal) {
          db_.SavepointUndo();
        } else {
          db_.SavepointKeep();
        }
        in_savepoint_ = false;
      }
    } catch (const DatabaseError&) {
      KeepTheStationsDone();
      throw;
    }
    CommitOrEnd(db_);
    MarkWritten(days_, days_.size());
  }

 private:
  // After a failure: the stations before the failing one are kept; the failing one and those
  // after keep their old rows. When even that cannot be committed, every station keeps its old
  // rows.
  void KeepTheStationsDone() {
    if (done_ == 0) {
      EndTransaction(db_);
      return;
    }
    try {
      if (in_savepoint_) db_.SavepointUndo();
      db_.Commit();
      MarkWritten(days_, done_);
    } catch (const DatabaseError&) {
      EndTransaction(db_);
    }
  }

  DatabaseConnection& db_;
  std::vector<StationDay>& days_;
  size_t done_ = 0;  // the stations replaced, each in a savepoint kept
  bool in_savepoint_ = false;
};

}  // namespace

void WriteStationDays(DatabaseConnection& db, std::vector<StationDay>& days) {
  if (days.empty()) return;
  if (days.size() > 1 && db.HasSavepoints()) return WriteTogether(db, days).Run();
  WriteEachAlone(db, days);
}

std::u16string RefusedDayLine(const StationDay& day) {
  return u"局 " + day.code + u" " + day.name + u" の " + FormatDate(day.target_date) +
         u" の番組はデータベースが受け付けないため、前の番組のままにします: " +
         Utf8ToText(day.result.refusal.value_or(""));
}

}  // namespace norvex
