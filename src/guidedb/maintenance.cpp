#include "guidedb/maintenance.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/datetime.h"
#include "base/path_text.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "guidedb/guide_connection.h"
#include "guidedb/guide_database.h"
#include "guidedb/store_station.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

// Lines of the confirmations.
constexpr char16_t kStationLineHead[] = u"番組表から、この局[";
constexpr char16_t kStationLineTail[] = u"]のデータを削除します。";
constexpr char16_t kBeforeTodayLine[] = u"今日より昔のデータを削除します。";
constexpr char16_t kEverythingLine[] = u"番組表から、D/Lしたデータを　全て削除します。";
constexpr char16_t kReservationsStayLine[] = u"・おまかせ等は残ります。";
constexpr char16_t kSizeStaysLine[] = u"・D/B　のサイズ自体は、小さくなりません。";
constexpr char16_t kLookInTheFolderLine[] = u"・（D/B操作　フォルダを開くで確認してください）";
constexpr char16_t kLookInTheFolderStationLine[] =
    u"・（D/B操作　フォルダを開く で確認してください）";
constexpr char16_t kCompactLine[] = u"D/B　の最適化（削除レコードをCutし、サイズを小さくします。）";
constexpr char16_t kCheckAfterCompactLine[] = u"・実行後にmAgicガイド等で確認ください";

// First lines of the failure messages.
constexpr char16_t kFolderFailed[] = u"フォルダを開けませんでした。";
constexpr char16_t kExportFailed[] =
    u"おまかせを書き出せませんでした。前の autores.prn は元のままです。";
constexpr char16_t kDeleteFailed[] = u"削除できませんでした。D/B は元のままです。";
constexpr char16_t kCompactFailed[] = u"最適化できませんでした。D/B は元のままです。";
constexpr char16_t kNoStationHead[] = u"この局[";
constexpr char16_t kNoStationTail[] = u"]のデータは D/B にありません。何も削除していません。";
constexpr char16_t kHowToNameAStation[] =
    u"局は、ボタンの横の欄の先頭に局コード（norvex.ini の局の行のコンマの後の 4 文字）を入力して"
    u"指定してください。";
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

// The station code is the start of Combo1's text.
constexpr size_t kStationCodeLength = 4;

std::u16string PathText(const fs::path& path) { return PathToText(path); }
std::string PathUtf8(const fs::path& path) { return TextToUtf8(PathToText(path)); }

// Shows and logs a failure: a first line that says what did not happen, then the reason.
void Report(ScreenPort& host, std::u16string_view head, std::u16string_view reason) {
  std::u16string text(head);
  text += u'\r';
  text += reason;
  host.Tell(text);
  std::u16string line(head);
  line += u' ';
  line += LineBreaksToBlanks(reason);
  host.LogAndSelect(line);
}

// Runs a command; a failure of the engine, of a file or of a conversion is reported, not
// passed on: a maintenance command that fails is no reason to end the program.
template <typename Command>
void Trapped(ScreenPort& host, std::u16string_view head, Command&& command) {
  try {
    command();
  } catch (const std::exception& failure) {
    Report(host, head, Utf8ToText(failure.what()));
  }
}

// Shows the lines, one CR between them, with OK and Cancel; true for OK.
bool Confirmed(ScreenPort& host, std::initializer_list<std::u16string_view> lines) {
  std::u16string text;
  bool first = true;
  for (std::u16string_view line : lines) {
    if (!first) text += u'\r';
    text += line;
    first = false;
  }
  return host.Confirm(text);
}

// The guide's today at 00:00, read anew for every statement that uses it.
DateTime Today(const Clock& clock, const Settings& settings) {
  const DateTime now = GuideNow(clock, settings.time_zone);
  return DateTime{now.year, now.month, now.day};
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
bool DeleteBoth(MaintenanceContext& ctx, const char* where,
                const std::function<std::vector<DbValue>()>& values,
                std::initializer_list<const char*> count_queries = {}) {
  const fs::path file = GuideDatabasePath(ctx.settings);
  auto db = ctx.database.Open(file, ctx.settings.database_password);
  db->SetLockWaitNotice([&ctx] { ctx.host.Log(kLockWaitLine); });
  const std::string refused =
      "guide database " + PathUtf8(file) + ": the table refused the deletion";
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

void mnu_dbfold_Click(MaintenanceContext& ctx) {
  Trapped(ctx.host, kFolderFailed, [&] {
    std::error_code ec;
    fs::path folder = TextToPath(ctx.settings.database_directory);
    if (const fs::path absolute = fs::absolute(folder, ec); !ec) folder = absolute;
    if (!fs::is_directory(folder, ec)) {
      Report(ctx.host, kFolderFailed, PathText(folder) + u": " + kNoFolder);
      return;
    }
    if (!ctx.shell.OpenFolder(folder)) {
      Report(ctx.host, kFolderFailed, PathText(folder) + u": " + kNoOpener);
    }
  });
}

void mnu_autOut_Click(MaintenanceContext& ctx) {
  Trapped(ctx.host, kExportFailed, [&] {
    std::vector<DbRow> rows;
    {
      auto db = ctx.database.Open(GuideDatabasePath(ctx.settings), ctx.settings.database_password);
      db->SetLockWaitNotice([&ctx] { ctx.host.Log(kLockWaitLine); });
      rows = db->Query(kSelectAutores, {});
    }
    std::string bytes;
    for (const DbRow& row : rows) {
      bytes += ctx.charset.TextToSJis(AutoresLine(row));
      bytes += "\r\n";
    }
    ReplaceFile(kAutoresExportName, bytes);
  });
}

void mnu_del1kalld_Click(MaintenanceContext& ctx) {
  const std::u16string text = ctx.host.StationChoice();
  if (!Confirmed(ctx.host, {std::u16string(kStationLineHead) + text + kStationLineTail, u"",
                            kReservationsStayLine, kSizeStaysLine, kLookInTheFolderStationLine})) {
    return;
  }
  Trapped(ctx.host, kDeleteFailed, [&] {
    const std::u16string code = text.substr(0, kStationCodeLength);
    // A text that names no station the database holds (a day-range choice such as "ALL") is
    // said to be one, not taken for a deletion that found nothing.
    if (!DeleteBoth(ctx, kOfStation, [&] { return std::vector<DbValue>{code}; },
                    {kCountStationEvents, kCountStationStations})) {
      Report(ctx.host, kNoStationHead + code + kNoStationTail, kHowToNameAStation);
    }
  });
}

void mnu_delallbef_Click(MaintenanceContext& ctx) {
  if (!Confirmed(ctx.host, {kBeforeTodayLine, u"", kReservationsStayLine, kSizeStaysLine,
                            kLookInTheFolderLine})) {
    return;
  }
  Trapped(ctx.host, kDeleteFailed, [&] {
    DeleteBoth(ctx, kBefore, [&] { return std::vector<DbValue>{Today(ctx.clock, ctx.settings)}; });
  });
}

void mnu_delallev_Click(MaintenanceContext& ctx) {
  if (!Confirmed(ctx.host, {kEverythingLine, u"", kReservationsStayLine, kSizeStaysLine,
                            kLookInTheFolderLine})) {
    return;
  }
  Trapped(ctx.host, kDeleteFailed,
          [&] { DeleteBoth(ctx, kEverything, [] { return std::vector<DbValue>{}; }); });
}

void mnu_compact_Click(MaintenanceContext& ctx) {
  if (!Confirmed(ctx.host, {kCompactLine, u"", kCheckAfterCompactLine})) return;
  Trapped(ctx.host, kCompactFailed, [&] {
    const fs::path database = GuideDatabasePath(ctx.settings);
    fs::path copy = database;
    copy += kCompactCopySuffix;
    // A copy left by an earlier attempt may be all that remains of something; it stays.
    std::error_code ec;
    if (fs::symlink_status(copy, ec).type() != fs::file_type::not_found) {
      Report(ctx.host, kCompactFailed, PathText(copy) + u": " + kLeftoverCopy);
      return;
    }
    ctx.database.Compact(database, copy, ctx.settings.database_password);
  });
}

}  // namespace norvex
