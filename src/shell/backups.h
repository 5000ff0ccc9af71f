#pragma once
// The database directory and the five backup copies of the guide database.

#include <string>

#include "base/app_state.h"
#include "guidedb/store_station.h"
#include "platform/environment.h"
#include "platform/window.h"

namespace norvex {

// Below the user's profile folder (USERPROFILE, else HOME).
inline constexpr char16_t kDefaultDatabaseFolder[] =
    u"/Application Data/I-O DATA/mAgicTV/ADAMS/epgdata/";
inline constexpr char kPasswordVariable[] = "NORVEX_DB_PASSWORD";

// Puts in the default database directory when none is set, logs it, rotates the backups and
// takes the database password from the installation.
void SetUpGuideDatabase(Settings& settings, Window& window, const Environment& environment);

// mAgicTV5.mdb.norvex04 -> 05, ..., 01 -> 02, then copies the database to 01; every failure
// is ignored.
void RotateBackups(const std::u16string& database_directory, Window& window);

}  // namespace norvex
