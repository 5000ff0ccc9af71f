#pragma once
// The five backup copies of the guide database.

#include <filesystem>
#include <string>

#include "base/app_state.h"
#include "guidedb/guide_database.h"
#include "platform/api/database.h"
#include "platform/api/window.h"

namespace norvex {

// The backup copy of a generation, 1 (mAgicTV5.mdb.norvex01, the newest) to 5.
std::filesystem::path BackupCopyPath(const std::u16string& database_directory, int generation);

// Makes the engine's checked backup of the database, then moves mAgicTV5.mdb.norvex04 -> 05,
// ..., 01 -> 02 and puts the backup in 01. A backup that cannot be made is logged with its reason
// and leaves the copies as they are; no failure goes further.
void RotateBackups(const std::u16string& database_directory, Window& window, DatabaseEngine& engine,
                   const std::string& password);

}  // namespace norvex
