#pragma once
// The database menu: open the database folder, export the automatic reservations, delete
// imported programme data, compact the guide database. Each routine is the click of its menu
// item. None of them logs on success; a failure is shown and logged with the path and the
// reason, leaves the database and the files as they were, and the program goes on.

#include <string>
#include <string_view>

#include "base/screen_port.h"
#include "base/settings.h"
#include "platform/api/charset.h"
#include "platform/api/clock.h"
#include "platform/api/database.h"
#include "platform/api/shell.h"

namespace norvex {

inline constexpr char kAutoresExportName[] = "autores.prn";
inline constexpr char kCompactCopySuffix[] = ".tmp";

// The screen gives the commands their two kinds of message box (Tell, Confirm), the log
// (LogAndSelect) and the text of the day-range box, where the user types a station's code.
struct MaintenanceContext {
  ScreenPort& host;
  DatabaseEngine& database;
  const Charset& charset;
  Shell& shell;
  const Clock& clock;
  const Settings& settings;
};

// Shows the database directory in the file manager; does not wait.
void mnu_dbfold_Click(MaintenanceContext& ctx);
// Writes the rows of autores to "autores.prn" in the working folder: code page 932, CR LF, the
// 13 values joined by ",", a null as empty text. Replaces an earlier export whole or not at all.
void mnu_autOut_Click(MaintenanceContext& ctx);
// After a confirmation: deletes the programmes of the station whose code is the first four
// characters of Combo1's text, all days. A code of which the database holds no row is said to
// name no station (shown and logged), and nothing is deleted.
void mnu_del1kalld_Click(MaintenanceContext& ctx);
// After a confirmation: deletes every station's programmes dated before today.
void mnu_delallbef_Click(MaintenanceContext& ctx);
// After a confirmation: deletes every station's programmes.
void mnu_delallev_Click(MaintenanceContext& ctx);
// After a confirmation: compacts the guide database through "mAgicTV5.mdb.tmp".
void mnu_compact_Click(MaintenanceContext& ctx);

// One line of the export (without its line end): the values as text, joined by ",".
std::u16string AutoresLine(const DbRow& row);

}  // namespace norvex
