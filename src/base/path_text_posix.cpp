/*
 * Converts between UTF-16 text and paths whose narrow names hold UTF-8, and opens files by those
 * names.
 */
#include "base/path_text.h"

namespace norvex {

std::filesystem::path TextToPath(std::u16string_view text) {
  return std::filesystem::path(TextToUtf8(text));
}

std::u16string PathToText(const std::filesystem::path& path) { return Utf8ToText(path.string()); }

std::FILE* OpenFile(const std::filesystem::path& file, const char* mode) {
  return std::fopen(file.c_str(), mode);
}

}  // namespace norvex
