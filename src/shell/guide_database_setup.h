#pragma once
// What the guide database needs before the first batch: its directory, its password and a fresh
// backup.

#include <string>

#include "base/app_state.h"
#include "platform/api/database.h"
#include "platform/api/environment.h"
#include "platform/api/window.h"

namespace norvex {

// Below the user's profile folder (USERPROFILE, else HOME); with backslashes on Windows.
inline constexpr char16_t kDefaultDatabaseFolder[] =
    u"/Application Data/I-O DATA/mAgicTV/ADAMS/epgdata/";

// Puts in the default database directory when none is set, logs it, takes the database
// password from the installation and, unless told not to (a run that writes nothing), rotates
// the backups.
void SetUpGuideDatabase(Settings& settings, Window& window, const Environment& environment,
                        DatabaseEngine& engine, bool rotate_backups = true);

// Opens the guide database once and reads its two tables, so that a database that is missing,
// damaged or without the recorder's tables (or an engine without its driver) shows at start-up
// rather than after the first day's download; a wait for another program's lock is logged. The
// line that names the file and says why it cannot be used; empty when it can.
std::u16string GuideDatabaseProblem(const Settings& settings, DatabaseEngine& engine,
                                    Window& window);

}  // namespace norvex
