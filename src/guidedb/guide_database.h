#pragma once
// Where the guide database lies: the batch, the database menu, the backups and the XMLTV export
// all open the same file.

#include <filesystem>
#include <string_view>

#include "base/names.h"
#include "base/settings.h"

namespace norvex {

// The database directory followed directly by the file name.
std::filesystem::path GuideDatabasePath(std::u16string_view database_directory);
inline std::filesystem::path GuideDatabasePath(const Settings& settings) {
  return GuideDatabasePath(settings.database_directory);
}

}  // namespace norvex
