#pragma once
// What a batch would change in the guide database, found by reading it: a run that writes
// nothing compares each station's day with the rows stored now.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "guidedb/store_station.h"
#include "platform/api/database.h"

namespace norvex {

// A programme in the fields a user compares.
struct Programme {
  std::u16string event_code;
  DateTime start;
  DateTime end;
  std::u16string content;  // the title as stored (summary and suffix appended when asked)
  std::u16string summary;
  std::u16string genre;
  friend bool operator==(const Programme&, const Programme&) = default;
};

// What writing one station's day would do to its programmes of that date. A programme is the
// same one when its event code (station and start time) is.
struct DayChanges {
  std::u16string station_code;
  std::u16string station_name;
  DateTime target_date;
  std::vector<Programme> added;
  std::vector<Programme> removed;
  std::vector<std::pair<Programme, Programme>> changed;  // as stored, as it would be
  int unchanged = 0;
  // Rows the table would refuse: their event code is stored for another day or station, or
  // comes twice in the day.
  int refused = 0;
};

struct DryRunTotals {
  int station_days = 0;
  int station_days_changed = 0;
  int64_t added = 0;
  int64_t removed = 0;
  int64_t changed = 0;
  int64_t refused = 0;
  int64_t purged = 0;  // old days' programmes that the purge would delete
};

// Compares station days with the guide database in turn, as if each earlier one had been
// written: nothing is ever written.
class DryRun {
 public:
  // What writing day would change; its result is set as writing it would (rows stored, or the
  // refusal of a day whose every row the table's unique event code refuses: it keeps its old
  // rows, and nothing of it counts as changed). Throws DatabaseError.
  DayChanges Compare(DatabaseConnection& db, StationDay& day);
  // The programmes that purging the days before cutoff would delete; counted once per batch.
  int64_t CountPurge(DatabaseConnection& db, const DateTime& cutoff);
  const DryRunTotals& totals() const { return totals_; }

 private:
  // Reads every stored programme from date on the first time; true when date's rows are in
  // stored_days_.
  bool ReadFrom(DatabaseConnection& db, const DateTime& date);

  bool purge_counted_ = false;
  // The day from which the stored programmes were read, and what they are, by station's day.
  std::optional<DateTime> read_from_;
  std::map<std::pair<std::u16string, std::string>, std::vector<Programme>> stored_days_;
  DryRunTotals totals_;
  // Event codes the earlier days would have written and removed.
  std::set<std::u16string> written_codes_;
  std::set<std::u16string> removed_codes_;
  // The programmes each station's day (code, date) would hold once written.
  std::map<std::pair<std::u16string, std::string>, std::vector<Programme>> written_days_;
};

// The report of one station's day: a heading line, then a line for each programme added,
// removed, or changed (before and after).
std::vector<std::u16string> DayReportLines(const DayChanges& changes);
// The report's last line.
std::u16string DryRunTotalLine(const DryRunTotals& totals);
// The line that opens the report of a run that writes nothing.
inline constexpr char16_t kDryRunStartLine[] =
    u"試行 (--dry-run): ガイドデータベース、バックアップ、XMLTV には書き込みません";

}  // namespace norvex
