/*
 * Works out what storing a batch would do to the guide, using nothing but queries and results kept
 * in memory. Compare takes a day's present rows, from its own earlier result or from the database,
 * decides which new rows the unique event code would admit, and sorts the programmes by what would
 * happen to them. Two sets of codes, written and removed, carry the effect of one day to the next,
 * so days must be compared in the order they would be stored. CountPurge feeds the same sets.
 */
#include "guidedb/dry_run.h"

#include <map>
#include <optional>
#include <variant>

#include "base/text.h"

namespace norvex {

namespace {

// FromStoredRow reads the first six columns by position, so this select and the next must keep
// them in the same order.
constexpr char kStoredProgrammes[] =
    "SELECT event_code, event_stime, event_etime, event_content, event_column, key_code "
    "FROM event WHERE station_code = ? AND start_date = ?";
// Every stored programme from a day on, read in one pass: a table without an index on the day
// would be scanned once for each station's day otherwise.
constexpr char kStoredProgrammesFrom[] =
    "SELECT event_code, event_stime, event_etime, event_content, event_column, key_code, "
    "station_code, start_date FROM event WHERE start_date >= ?";
constexpr char kStoredCode[] = "SELECT station_code FROM event WHERE event_code = ?";
constexpr char kOldProgrammes[] = "SELECT event_code FROM event WHERE start_date < ?";

// The event row's columns as store_station writes them.
enum EventColumn : size_t {
  kCode = 1,
  kStart = 4,
  kEnd = 5,
  kContent = 6,
  kSummary = 7,
  kGenre = 8,
  // One past the last index read: a row needs at least 9 values before FromEventValues may index
  // it.
  kEventColumns = 9,
};

std::u16string TextOf(const DbValue& value) {
  if (const auto* text = std::get_if<std::u16string>(&value)) return *text;
  if (const auto* number = std::get_if<int64_t>(&value)) return Decimal(*number);
  if (const auto* time = std::get_if<DateTime>(&value)) {
    return Utf8ToText(FormatDatabaseDateTime(*time));
  }
  return {};
}

// Text that does not parse gives a default DateTime instead of an error, so two unreadable times
// compare equal.
DateTime TimeOf(const DbValue& value) {
  if (const auto* time = std::get_if<DateTime>(&value)) return *time;
  if (const auto* text = std::get_if<std::u16string>(&value)) {
    if (std::optional<DateTime> read = ParseDatabaseDateTime(*text)) return *read;
  }
  return {};
}

Programme FromEventValues(const std::vector<DbValue>& values) {
  return {TextOf(values[kCode]),    TimeOf(values[kStart]),   TimeOf(values[kEnd]),
          TextOf(values[kContent]), TextOf(values[kSummary]), TextOf(values[kGenre])};
}

Programme FromStoredRow(const DbRow& row) {
  return {TextOf(row.at(0)), TimeOf(row.at(1)), TimeOf(row.at(2)),
          TextOf(row.at(3)), TextOf(row.at(4)), TextOf(row.at(5))};
}

std::u16string TwoDigits(int n) {
  std::u16string text = Decimal(n);
  return text.size() < 2 ? u"0" + text : text;
}

// Gives for example 09:05-10:00 Title / Summary [genre]; an empty summary drops its slash, an
// empty genre keeps its brackets.
std::u16string ProgrammeText(const Programme& p) {
  std::u16string text = TwoDigits(p.start.hour) + u":" + TwoDigits(p.start.minute) + u"-" +
                        TwoDigits(p.end.hour) + u":" + TwoDigits(p.end.minute) + u" " + p.content;
  if (!p.summary.empty()) text += u" / " + p.summary;
  text += u" [" + p.genre + u"]";
  return text;
}

}  // namespace

DayChanges DryRun::Compare(DatabaseConnection& db, StationDay& day) {
  DayChanges changes{day.code, day.name, day.target_date, {}, {}, {}, 0, 0};
  const auto key = std::make_pair(day.code, FormatDatabaseDateTime(day.target_date));

  // What the day holds: its stored rows, or what an earlier day of this run would have left.
  std::vector<Programme> before;
  if (auto it = written_days_.find(key); it != written_days_.end()) {
    before = it->second;
  } else if (ReadFrom(db, day.target_date)) {
    // No entry means that the database holds no rows for this day, so before stays empty without
    // another query.
    if (auto stored = stored_days_.find(key); stored != stored_days_.end()) before = stored->second;
  } else {
    for (const DbRow& row : db.Query(kStoredProgrammes, {day.code, day.target_date})) {
      before.push_back(FromStoredRow(row));
    }
  }
  // A day whose every row the table refuses keeps its old rows: what it changed is undone.
  const std::set<std::u16string> written_codes = written_codes_;
  const std::set<std::u16string> removed_codes = removed_codes_;
  // Points into before, which must stay unmodified while the map is in use.
  std::map<std::u16string, const Programme*> before_by_code;
  for (const Programme& p : before) {
    before_by_code.emplace(p.event_code, &p);
    // The day's old codes count as deleted before its new rows are judged, or a programme that
    // keeps its code would be refused because of its own stored row.
    written_codes_.erase(p.event_code);
    removed_codes_.insert(p.event_code);
  }

  // The day's rows in order, each refused as the table's unique event code would refuse it.
  std::vector<Programme> after;
  std::set<std::u16string> codes_of_day;
  for (const std::vector<DbValue>& values : day.events) {
    if (values.size() < kEventColumns) {
      ++changes.refused;  // the table would take no such row
      continue;
    }
    Programme p = FromEventValues(values);
    // With codes A, A, B the second A is refused as a repeat. B is refused if an earlier day wrote
    // it, free if its old row counts as removed, and looked up in the table only when neither set
    // knows it, because the table still shows the state before the run.
    bool taken = !codes_of_day.insert(p.event_code).second || written_codes_.contains(p.event_code);
    if (!taken && !removed_codes_.contains(p.event_code)) {
      taken = !db.Query(kStoredCode, {p.event_code}).empty();
    }
    if (taken) {
      ++changes.refused;
      continue;
    }
    after.push_back(std::move(p));
  }
  ++totals_.station_days;
  totals_.refused += changes.refused;
  const DayWriteOutcome outcome =
      OutcomeOfDayWrite(false, day.events.size(), static_cast<size_t>(changes.refused));
  if (!outcome.written) {
    // Puts both sets back as they were before the day's old codes were freed; written_days_ is
    // left alone, so later days see the old rows as still in place.
    written_codes_ = written_codes;
    removed_codes_ = removed_codes;
    changes.unchanged = static_cast<int>(before.size());
    day.result.rows_stored = 0;
    day.result.written = false;
    day.result.refusal = "every programme's event code is already stored";
    return changes;
  }

  std::set<std::u16string> kept;
  // With A and B before, and A with another title and C after, A is changed, C is added, and the
  // second loop finds B removed.
  for (const Programme& p : after) {
    const auto it = before_by_code.find(p.event_code);
    if (it == before_by_code.end()) {
      changes.added.push_back(p);
    } else if (*it->second == p) {
      ++changes.unchanged;
    } else {
      changes.changed.emplace_back(*it->second, p);
    }
    kept.insert(p.event_code);
    written_codes_.insert(p.event_code);
    removed_codes_.erase(p.event_code);
  }
  for (const Programme& p : before) {
    if (!kept.contains(p.event_code)) changes.removed.push_back(p);
  }

  day.result.rows_stored = outcome.rows_stored;
  day.result.written = true;
  // A repeat of the same station and date starts from this state, not from the stored rows; the
  // move must follow the loop that reads after.
  written_days_[key] = std::move(after);

  if (!changes.added.empty() || !changes.removed.empty() || !changes.changed.empty()) {
    ++totals_.station_days_changed;
  }
  totals_.added += static_cast<int64_t>(changes.added.size());
  totals_.removed += static_cast<int64_t>(changes.removed.size());
  totals_.changed += static_cast<int64_t>(changes.changed.size());
  return changes;
}

bool DryRun::ReadFrom(DatabaseConnection& db, const DateTime& date) {
  // A batch goes forward from its first day: a day before it (a station listed again later,
  // a new batch) is read on its own.
  if (read_from_) return ToSerialSeconds(date) >= ToSerialSeconds(*read_from_);
  read_from_ = date;
  db.QueryEach(kStoredProgrammesFrom, {date}, [this](const DbRow& row) {
    // Must be the same text form as the key in Compare, or the lookup there would miss the day.
    const std::string start_date = FormatDatabaseDateTime(TimeOf(row.at(7)));
    stored_days_[{TextOf(row.at(6)), start_date}].push_back(FromStoredRow(row));
  });
  return true;
}

int64_t DryRun::CountPurge(DatabaseConnection& db, const DateTime& cutoff) {
  // Later calls give 0 whatever their cutoff, so the same old rows are not totalled twice.
  if (purge_counted_) return 0;
  purge_counted_ = true;
  int64_t count = 0;
  for (const DbRow& row : db.Query(kOldProgrammes, {cutoff})) {
    const std::u16string code = TextOf(row.at(0));
    // A purged code is free again, so a day compared afterwards may bring it without being
    // refused.
    written_codes_.erase(code);
    removed_codes_.insert(code);
    ++count;
  }
  totals_.purged += count;
  return count;
}

std::vector<std::u16string> DayReportLines(const DayChanges& c) {
  std::u16string heading =
      u"試行 " + FormatDate(c.target_date) + u" " + c.station_name + u" (" + c.station_code +
      u"): 追加 " + Decimal(static_cast<int64_t>(c.added.size())) + u" 削除 " +
      Decimal(static_cast<int64_t>(c.removed.size())) + u" 変更 " +
      Decimal(static_cast<int64_t>(c.changed.size())) + u" 同じ " + Decimal(c.unchanged);
  if (c.refused > 0) heading += u" 登録されない " + Decimal(c.refused);
  std::vector<std::u16string> lines{std::move(heading)};
  for (const Programme& p : c.added) lines.push_back(u"  追加 " + ProgrammeText(p));
  for (const Programme& p : c.removed) lines.push_back(u"  削除 " + ProgrammeText(p));
  // A changed programme takes one line with both states, the stored one first.
  for (const auto& [before, after] : c.changed) {
    lines.push_back(u"  変更 " + ProgrammeText(before) + u" → " + ProgrammeText(after));
  }
  return lines;
}

std::u16string DryRunTotalLine(const DryRunTotals& t) {
  return u"試行の合計: 局日 " + Decimal(t.station_days) + u" うち変わる " +
         Decimal(t.station_days_changed) + u" / 番組 追加 " + Decimal(t.added) + u" 件 削除 " +
         Decimal(t.removed) + u" 件 変更 " + Decimal(t.changed) + u" 件 登録されない " +
         Decimal(t.refused) + u" 件 / 古い日の削除 " + Decimal(t.purged) + u" 件";
}

}  // namespace norvex
