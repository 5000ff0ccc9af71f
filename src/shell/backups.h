#pragma once
// The database directory and the five backup copies of the guide database.

#include <filesystem>
#include <string>

#include "base/app_state.h"
#include "guidedb/guide_database.h"
#include "platform/api/database.h"
#include "platform/api/environment.h"
#include "platform/api/window.h"

namespace norvex {

// Below the user's profile folder (USERPROFILE, else HOME).
inline constexpr char16_t kDefaultDatabaseFolder[] =
    u"/Application Data/I-O DATA/mAgicTV/ADAMS/epgdata/";
inline constexpr char kPasswordVariable[] = "NORVEX_DB_PASSWORD";

// The backup copy of a generation, 1 (mAgicTV5.mdb.norvex01, the newest) to 5.
std::filesystem::path BackupCopyPath(const std::u16string& database_directory, int generation);

// Puts in the default database directory when none is set, logs it, takes the database
// password from the installation and rotates the backups.
void SetUpGuideDatabase(Settings& settings, Window& window, const Environment& environment,
                        DatabaseEngine& engine);

// Makes the engine's checked backup of the database, then moves mAgicTV5.mdb.norvex04 -> 05,
// ..., 01 -> 02 and puts the backup in 01. A backup that cannot be made is logged with its reason
// and leaves the copies as they are; no failure goes further.
void RotateBackups(const std::u16string& database_directory, Window& window, DatabaseEngine& engine,
                   const std::string& password);

}  // namespace norvex
