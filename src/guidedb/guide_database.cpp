/*
 * Joins directory and name as plain text, so the directory must bring its own trailing separator.
 */
#include "guidedb/guide_database.h"

#include <string>

#include "base/path_text.h"
#include "base/text.h"

namespace norvex {

std::filesystem::path GuideDatabasePath(std::u16string_view database_directory) {
  return TextToPath(std::u16string(database_directory) + AsciiToText(kGuideDatabaseName));
}

}  // namespace norvex
