#pragma once
// The database menu's commands as functions of the guide database: open its folder, export the
// automatic reservations, delete imported programme data, compact the database. None of them
// shows or logs anything; each returns what it came to. A failure leaves the database and the
// files as they were.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "platform/api/charset.h"
#include "platform/api/database.h"
#include "platform/api/shell.h"

namespace norvex {

inline constexpr char kAutoresExportName[] = "autores.prn";
inline constexpr char kCompactCopySuffix[] = ".tmp";

// The guide database file that a command opens, its password, and what runs once per wait for
// another program's lock (nothing when empty).
struct GuideFile {
  std::filesystem::path path;
  std::string password;
  std::function<void()> lock_wait_notice;
};

// What a command came to.
struct MaintenanceOutcome {
  enum class Result {
    kDone,
    kNoSuchStation,  // no row of event or station has the code: nothing was deleted
    kFailed,         // nothing was changed; failure says why
  };
  Result result = Result::kDone;
  // The reason, naming the file or folder concerned: the engine's or the system's own words.
  std::u16string failure;
};

// Shows the database directory in the file manager; does not wait.
MaintenanceOutcome OpenGuideFolder(Shell& shell, std::u16string_view database_directory);
// Writes the rows of autores to file: code page 932, CR LF, the 13 values joined by ",", a null
// as empty text. Replaces an earlier export whole or not at all.
MaintenanceOutcome ExportAutores(DatabaseEngine& engine, const GuideFile& guide,
                                 const Charset& charset, const std::filesystem::path& file);
// Deletes every day of the station of code from event and station.
MaintenanceOutcome DeleteStationDays(DatabaseEngine& engine, const GuideFile& guide,
                                     std::u16string_view code);
// Deletes every station's rows dated before day. day is asked for once per table's statement,
// so that a deletion that runs across midnight takes the new day for the later table; where the
// engine bounds a transaction's rows, once for both.
MaintenanceOutcome DeleteDaysBefore(DatabaseEngine& engine, const GuideFile& guide,
                                    const std::function<DateTime()>& day);
// Deletes every station's rows.
MaintenanceOutcome DeleteAllDays(DatabaseEngine& engine, const GuideFile& guide);
// Compacts the guide database through the copy beside it (kCompactCopySuffix). A copy left by an
// earlier attempt is refused, and stays.
MaintenanceOutcome CompactGuide(DatabaseEngine& engine, const GuideFile& guide);

// One line of the export (without its line end): the values as text, joined by ",".
std::u16string AutoresLine(const DbRow& row);

}  // namespace norvex
