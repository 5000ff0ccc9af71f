#include "guidedb/maintenance.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "base/path_text.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "guidedb/store_station.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

constexpr char16_t kNoFolder[] = u"フォルダがありません";
constexpr char16_t kNoOpener[] = u"開くプログラムを起動できません";
constexpr char16_t kLeftoverCopy[] =
    u"前回の最適化のコピーが残っています。中を確かめて、要らなければ削除してください";

constexpr char kSelectAutores[] =
    "SELECT keyword1, keyword2, keyword3, key_code, station_code, date_start, date_end, "
    "time_start, time_end, [Day], screen_nature, priority, protect FROM autores";
constexpr char kCountStationEvents[] = "SELECT COUNT(*) FROM event WHERE station_code = ?";
constexpr char kCountStationStations[] = "SELECT COUNT(*) FROM station WHERE station_code = ?";
// Which rows each deletion takes, in both tables alike.
constexpr char kOfStation[] = "station_code = ?";
constexpr char kBefore[] = "start_date < ?";
constexpr char kEverything[] = "1=1";

std::u16string PathText(const fs::path& path) { return PathToText(path); }
std::string PathUtf8(const fs::path& path) { return TextToUtf8(PathToText(path)); }

MaintenanceOutcome Failed(std::u16string failure) {
  return {MaintenanceOutcome::Result::kFailed, std::move(failure)};
}

// Runs a command; a failure of the engine, of a file or of a conversion becomes the outcome, not
// passed on: a maintenance command that fails is no reason to end the program.
template <typename Command>
MaintenanceOutcome Trapped(Command&& command) {
  try {
    return command();
  } catch (const std::exception& failure) {
    return Failed(Utf8ToText(failure.what()));
  }
}

std::unique_ptr<DatabaseConnection> OpenGuide(DatabaseEngine& engine, const GuideFile& guide) {
  auto db = engine.Open(guide.path, guide.password);
  if (guide.lock_wait_notice) db->SetLockWaitNotice(guide.lock_wait_notice);
  return db;
}

// Writes bytes to file through a temporary file beside it: an earlier file is replaced whole
// or left as it was. Throws with the path and the reason.
void ReplaceFile(const fs::path& file, const std::string& bytes) {
  const std::optional<ReplaceFailure> failure = ReplaceFileContents(file, bytes);
  if (!failure) return;
  fs::path named = file;
  // A file that cannot be made at all is named as it was asked for, beside the export.
  if (failure->step == ReplaceFailure::Step::kOpen) named += ".tmp";
  std::error_code ec;
  throw std::runtime_error(PathUtf8(fs::absolute(named, ec)) + ": " + failure->reason);
}

// Whether any of the count queries (each a single COUNT(*)) counts a row. A count that comes in
// no known form counts as rows: the deletion then runs as it would without the check.
bool CountsRows(DatabaseConnection& db, std::initializer_list<const char*> queries,
                const std::vector<DbValue>& values) {
  for (const char* sql : queries) {
    const std::vector<DbRow> result = db.Query(sql, values);
    if (result.empty() || result[0].empty()) return true;
    const auto* n = std::get_if<int64_t>(&result[0][0]);
    if (n == nullptr || *n != 0) return true;
  }
  return false;
}

// Deletes the rows that where selects in both tables, in one transaction: either both take
// effect or neither. Where the engine bounds a transaction's rows (Jet's lock limit), in pieces
// instead, each committed alone: the deletion is then done once it has run through, and a
// failure midway leaves rows that running it again deletes. With count queries, nothing is
// deleted when they count no row; returns false then.
bool DeleteBoth(DatabaseEngine& engine, const GuideFile& guide, const char* where,
                const std::function<std::vector<DbValue>()>& values,
                std::initializer_list<const char*> count_queries = {}) {
  auto db = OpenGuide(engine, guide);
  const std::string refused =
      "guide database " + PathUtf8(guide.path) + ": the table refused the deletion";
  if (db->TransactionRowBound() > 0) {
    const std::vector<DbValue> fixed = values();
    if (count_queries.size() > 0 && !CountsRows(*db, count_queries, fixed)) return false;
    if (!DeleteGuideRows(*db, where, fixed)) throw DatabaseError(refused);
    return true;
  }
  db->Begin();
  if (count_queries.size() > 0 && !CountsRows(*db, count_queries, values())) {
    db->Rollback();
    return false;
  }
  for (const char* table : {"event", "station"}) {
    const std::string sql = std::string("DELETE FROM ") + table + " WHERE " + where;
    if (db->Execute(sql, values()) == ExecResult::kRefused) throw DatabaseError(refused);
  }
  db->Commit();
  return true;
}

}  // namespace

std::u16string AutoresLine(const DbRow& row) {
  std::u16string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += u',';
    const DbValue& value = row[i];
    if (const auto* n = std::get_if<int64_t>(&value)) {
      line += Decimal(*n);
    } else if (const auto* s = std::get_if<std::u16string>(&value)) {
      line += *s;
    } else if (const auto* t = std::get_if<DateTime>(&value)) {
      line += AsciiToText(FormatDatabaseDateTime(*t));
    }
  }
  return line;
}

MaintenanceOutcome OpenGuideFolder(Shell& shell, std::u16string_view database_directory) {
  return Trapped([&] {
    std::error_code ec;
    fs::path folder = TextToPath(database_directory);
    if (const fs::path absolute = fs::absolute(folder, ec); !ec) folder = absolute;
    if (!fs::is_directory(folder, ec)) return Failed(PathText(folder) + u": " + kNoFolder);
    if (!shell.OpenFolder(folder)) return Failed(PathText(folder) + u": " + kNoOpener);
    return MaintenanceOutcome{};
  });
}

MaintenanceOutcome ExportAutores(DatabaseEngine& engine, const GuideFile& guide,
                                 const Charset& charset, const fs::path& file) {
  return Trapped([&] {
    std::vector<DbRow> rows;
    {
      auto db = OpenGuide(engine, guide);
      rows = db->Query(kSelectAutores, {});
    }
    std::string bytes;
    for (const DbRow& row : rows) {
      bytes += charset.TextToSJis(AutoresLine(row));
      bytes += "\r\n";
    }
    ReplaceFile(file, bytes);
    return MaintenanceOutcome{};
  });
}

MaintenanceOutcome DeleteStationDays(DatabaseEngine& engine, const GuideFile& guide,
                                     std::u16string_view code) {
  return Trapped([&] {
    const std::vector<DbValue> values{std::u16string(code)};
    // A code of no station that the database holds (a day-range choice such as "ALL") is told
    // apart from a deletion that found nothing.
    if (!DeleteBoth(engine, guide, kOfStation, [&] { return values; },
                    {kCountStationEvents, kCountStationStations})) {
      return MaintenanceOutcome{MaintenanceOutcome::Result::kNoSuchStation, {}};
    }
    return MaintenanceOutcome{};
  });
}

MaintenanceOutcome DeleteDaysBefore(DatabaseEngine& engine, const GuideFile& guide,
                                    const std::function<DateTime()>& day) {
  return Trapped([&] {
    DeleteBoth(engine, guide, kBefore, [&] { return std::vector<DbValue>{day()}; });
    return MaintenanceOutcome{};
  });
}

MaintenanceOutcome DeleteAllDays(DatabaseEngine& engine, const GuideFile& guide) {
  return Trapped([&] {
    DeleteBoth(engine, guide, kEverything, [] { return std::vector<DbValue>{}; });
    return MaintenanceOutcome{};
  });
}

MaintenanceOutcome CompactGuide(DatabaseEngine& engine, const GuideFile& guide) {
  return Trapped([&] {
    fs::path copy = guide.path;
    copy += kCompactCopySuffix;
    // A copy left by an earlier attempt may be all that remains of something; it stays.
    std::error_code ec;
    if (fs::symlink_status(copy, ec).type() != fs::file_type::not_found) {
      return Failed(PathText(copy) + u": " + kLeftoverCopy);
    }
    engine.Compact(guide.path, copy, guide.password);
    return MaintenanceOutcome{};
  });
}

}  // namespace norvex
