#pragma once
// The state of the process that the main window object owns, as plain fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/settings.h"

namespace norvex {

// Fields of the running batch that the parser and the database writer read.
// The dates are days at midnight, in the guide's time zone.
struct BatchFields {
  DateTime today;                // set when a batch starts
  DateTime purge_cutoff;         // two days before today
  DateTime target_date;          // the day being imported; DateTime{} before the first one
  DateTime broadcast_day_start;  // 05:00 of the target date
  // The carried-over end of the station being parsed; nullopt on its first day.
  std::optional<DateTime> previous_end;
  std::u16string cell_id_prefix = u"cell-";
};

// What a batch did, counted as it goes. A station's day is counted once, as stored (at least
// one programme written), without a column on the page, or without rows (a column that gave
// no programme to write), refused by the table, or left as it was because its column is of
// another day; a station cut short by a cancel is not counted.
struct BatchSummary {
  int stations = 0;
  int days_asked = 0;    // 0 when the batch was given no day range
  int days_arrived = 0;  // the chart page itself, not the top page in its place
  int days_not_utf8 = 0;
  int days_of_another_date = 0;  // a page whose programmes are dated for another day
  int station_days_stored = 0;
  int station_days_without_column = 0;
  int station_days_without_rows = 0;
  int station_days_refused = 0;          // the table refused the station row or every programme
  int station_days_of_another_date = 0;  // a column of another day, among the day's columns
  int64_t programmes_stored = 0;
  int64_t rows_left_out = 0;  // rows read from the page but not written
  int download_retries = 0;   // a day's download asked again after a transient failure
  // Some station's day was replaced (an old day's purge goes with it).
  bool guide_written = false;

  // Every day's page arrived and every station stored programmes on every day.
  bool Complete() const {
    return days_asked > 0 && days_arrived == days_asked &&
           station_days_stored == days_asked * stations;
  }
};

struct AppState {
  Settings settings;
  BatchFields batch;
  // By station index, as in settings.stations: the end of the station's last row on the
  // batch's day before, nullopt when there was none. Emptied on the first day of every batch,
  // so it never passes from one batch to the next.
  std::vector<std::optional<DateTime>> carried_ends;
  BatchSummary summary;             // of the running or the last batch
  std::vector<unsigned char> page;  // the loaded chart page, positions 0 to N-1
  int16_t conversion_counter = 0;
  intptr_t own_window = 0;
  intptr_t browser_window = 0;
  // The browser that the fetch started, until its end is seen; ended when the run ends first.
  int64_t browser_process = 0;
};

}  // namespace norvex
