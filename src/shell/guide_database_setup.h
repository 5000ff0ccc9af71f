#pragma once
// What the guide database needs before the first batch: its directory, its password and a fresh
// backup.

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

}  // namespace norvex
