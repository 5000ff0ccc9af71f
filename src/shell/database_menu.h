#pragma once
// The database menu as the window has it: each item's handler asks the screen what it needs (the
// station code typed into Combo1, the confirmation), runs the command on the guide database and
// shows its outcome. None of them logs on success; a failure is shown and logged with the path
// and the reason, and the program goes on.

#include "base/screen_port.h"
#include "base/settings.h"
#include "platform/api/charset.h"
#include "platform/api/clock.h"
#include "platform/api/database.h"
#include "platform/api/shell.h"
#include "platform/api/window.h"

namespace norvex {

// The screen gives the handlers their two kinds of message box (Tell, Confirm), the log
// (LogAndSelect) and the text of the day-range box, where the user types a station's code.
struct MaintenanceContext {
  ScreenPort& host;
  DatabaseEngine& database;
  const Charset& charset;
  Shell& shell;
  const Clock& clock;
  const Settings& settings;
};

// Shows the database directory in the file manager.
void mnu_dbfold_Click(MaintenanceContext& ctx);
// Exports the automatic reservations to "autores.prn" in the working folder.
void mnu_autOut_Click(MaintenanceContext& ctx);
// After a confirmation: deletes the programmes of the station whose code is the first four
// characters of Combo1's text, all days. A code of which the database holds no row is said to
// name no station (shown and logged).
void mnu_del1kalld_Click(MaintenanceContext& ctx);
// After a confirmation: deletes every station's programmes dated before the guide's today.
void mnu_delallbef_Click(MaintenanceContext& ctx);
// After a confirmation: deletes every station's programmes.
void mnu_delallev_Click(MaintenanceContext& ctx);
// After a confirmation: compacts the guide database.
void mnu_compact_Click(MaintenanceContext& ctx);

// An item of the database menu.
struct DatabaseMenuItem {
  Control control;
  // Its command opens the guide database: it waits for the batch's connection to settle, and is
  // not run while the batch waits for a lock to write or the XMLTV export reads.
  bool opens_database;
  void (*click)(MaintenanceContext& ctx);
};

// The item of control; nullptr for a control that is no command of the database menu.
const DatabaseMenuItem* DatabaseMenuItemOf(Control control);

}  // namespace norvex
