#pragma once
// One station's day written alone, as the batch writes each of its stations: for tests, benches
// and fuzz targets that look at one station's write without a whole batch.

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "entries/entry_list.h"
#include "guidedb/guide_database.h"
#include "guidedb/store_station.h"
#include "platform/api/database.h"

namespace norvex::testing {

// Post-processes the entry rows and replaces the station's rows of the target date with them,
// all in one transaction. A station code that is not a decimal number is logged and skipped; a
// row whose dates do not read is logged and left out; a row the tables refuse is left out.
// Throws DatabaseError when the database cannot be written; nothing of the call stays then.
inline StoreResult StoreStation(StoreContext& ctx, EntryList& entries,
                                std::u16string_view station_code,
                                std::u16string_view station_name) {
  StoreResult result;
  std::optional<StationDay> day = PrepareStation(ctx, entries, station_code, station_name, result);
  if (!day) return result;
  // The connection rolls back when it is destroyed uncommitted.
  std::unique_ptr<DatabaseConnection> db =
      ctx.database.Open(GuideDatabasePath(ctx.settings), ctx.settings.database_password);
  std::vector<StationDay> days;
  days.push_back(std::move(*day));
  WriteStationDays(*db, days);
  db.reset();
  if (days.front().result.refusal) ctx.host.Log(RefusedDayLine(days.front()));
  ctx.host.ShowStoring(false);
  return days.front().result;
}

}  // namespace norvex::testing
