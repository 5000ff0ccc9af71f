#pragma once
// Replacing one station's programmes of the target date in the guide database.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_state.h"
#include "base/batch_host.h"
#include "entries/entry_list.h"
#include "platform/charset.h"
#include "platform/database.h"

namespace norvex {

inline constexpr char kGuideDatabaseName[] = "mAgicTV5.mdb";

// The database directory followed directly by the file name.
std::filesystem::path GuideDatabasePath(std::u16string_view database_directory);
inline std::filesystem::path GuideDatabasePath(const Settings& settings) {
  return GuideDatabasePath(settings.database_directory);
}

// The event code of a programme starting at start_text ("yyyy/mm/dd hh:mm") on the station with
// this number: hex of half the minutes since a calendar of 31-day months (a half rounded to
// even), hex of the station number, "000000". nullopt when the start's month, day, hour or
// minute is not a number.
std::optional<std::u16string> EventCode(std::u16string_view start_text, int64_t station_number);

struct StoreContext {
  BatchHost& host;
  DatabaseEngine& database;
  const Charset& charset;
  const Settings& settings;
  const BatchFields& batch;
  int16_t& conversion_counter;
};

struct StoreResult {
  int rows_stored = 0;
  int rows_left_out = 0;
  bool written = false;  // the station's day was replaced
};

// Post-processes the entry rows and replaces the station's rows of the target date with them,
// all in one transaction. A station code that is not a decimal number is logged and skipped; a
// row whose dates do not read is logged and left out; a row the tables refuse is left out.
// Throws DatabaseError when the database cannot be written; nothing of the call stays then.
StoreResult StoreStation(StoreContext& ctx, EntryList& entries, std::u16string_view station_code,
                         std::u16string_view station_name);

}  // namespace norvex
