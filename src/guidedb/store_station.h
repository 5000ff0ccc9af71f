#pragma once
// Replacing one station's programmes of the target date in the guide database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "base/screen_port.h"
#include "entries/entry_list.h"
#include "platform/api/charset.h"
#include "platform/api/database.h"

namespace norvex {

// The event code of a programme starting at start_text ("yyyy/mm/dd hh:mm") on the station with
// this number: hex of half the minutes since a calendar of 31-day months (a half rounded to
// even), hex of the station number, "000000". nullopt when the start's month, day, hour or
// minute is not a number.
std::optional<std::u16string> EventCode(std::u16string_view start_text, int64_t station_number);

struct StoreContext {
  ScreenPort& host;
  DatabaseEngine& database;
  const Charset& charset;
  const Settings& settings;
  const BatchFields& batch;
  int16_t& conversion_counter;
};

struct StoreResult {
  int rows = 0;  // the entry rows after post-processing, those whose dates did not read included
  int rows_stored = 0;
  bool written = false;  // the station's day was replaced
  // Set, with the engine's reason (UTF-8), when the table refused the station's row or every
  // programme of its day: the day's replace was undone and its old rows stay.
  std::optional<std::string> refusal;

  // Rows read from the page but not written: every row of a station that was not written.
  int rows_left_out() const { return rows - rows_stored; }
};

// One station's day as it is to be written: the entry rows after post-processing, read into the
// values of their event rows.
struct StationDay {
  std::u16string code;
  std::u16string name;
  DateTime target_date;
  // Set when the write purges every station's rows dated before this day first.
  std::optional<DateTime> purge_before;
  std::vector<std::vector<DbValue>> events;
  // Whether the station's column was on the page: a day that stores nothing counts as without
  // a column or without rows.
  bool column_found = true;
  StoreResult result;  // its rows from PrepareStation; the rest filled in by WriteStationDays
  // The broadcast day's first minute (05:00 of target_date): a programme that starts earlier is
  // on the air then, and belongs to the day before.
  std::optional<DateTime> day_start = std::nullopt;
};

// A station's steps up to the writing, with its log lines: post-processes the entry rows and
// reads them into a StationDay. nullopt when nothing is to be written (no rows, a cancel, a
// station code that is no number); result counts then.
std::optional<StationDay> PrepareStation(StoreContext& ctx, EntryList& entries,
                                         std::u16string_view station_code,
                                         std::u16string_view station_name, StoreResult& result);

// Leaves out of day the programmes that start before its day_start: the page of the day before
// lists them too, as its last. They no longer count among the day's rows.
void LeaveOutEarlierDays(StationDay& day);

// What writing a station's day does with what the table refuses of it: the one rule that the
// write and the dry run both follow. A programme row that the table refuses (its event code is
// held by a row that the day's replace does not delete, or comes twice in the day) is left out
// and the others are written; when the table refuses the station's row, or every programme row of
// a day that has some, the day is not written and keeps its old rows.
struct DayWriteOutcome {
  bool written = false;
  int rows_stored = 0;
};
DayWriteOutcome OutcomeOfDayWrite(bool station_row_refused, size_t programme_rows,
                                  size_t programme_rows_refused);

// Replaces the rows of every station's day, the stations in order: in one transaction with each
// station in a savepoint where the engine has savepoints, else each station in a transaction of
// its own (the purge in the first, or, where the engine bounds a transaction's rows, before it in
// pieces: see DeleteGuideRows). Every station's day is all old or all new afterwards: a day whose
// station row or every programme the table refuses keeps its old rows (its unit is undone, its
// result's refusal says why, and it is not marked written); when a statement fails, the stations
// before it are committed and marked written, the failing one and those after keep their old rows,
// and the DatabaseError is thrown on. The connection is left without a transaction in every case.
void WriteStationDays(DatabaseConnection& db, std::vector<StationDay>& days);

// Deletes the rows of event and station that where selects: a condition on station_code and
// start_date alone, with "?" for values. On an engine whose transactions are bounded
// (TransactionRowBound), in pieces of whole station days, the oldest first, each committed alone
// and changing no more rows than the bound (a station's day larger than that goes by event code);
// then the plain deletions once more, for the rows that no piece named (no station or date, or
// written meanwhile). Without a bound, both plain deletions in one transaction. Returns false
// when the table refused a deletion; the rest still goes. Throws DatabaseError, the pieces before
// the failure deleted: running it again finishes the deletion. No transaction may be open.
bool DeleteGuideRows(DatabaseConnection& db, std::string_view where,
                     const std::vector<DbValue>& values);

// The log line of a station's day that the table refused (result.refusal set): the station, the
// day and the engine's reason.
std::u16string RefusedDayLine(const StationDay& day);

}  // namespace norvex
