/*
 * Makes paths directly from UTF-16, so that no code page takes part, and opens files through
 * _wfopen.
 */
#include "base/path_text.h"

#include <stdio.h>

namespace norvex {

std::filesystem::path TextToPath(std::u16string_view text) {
  return std::filesystem::path(std::u16string(text));
}

std::u16string PathToText(const std::filesystem::path& path) { return path.u16string(); }

std::FILE* OpenFile(const std::filesystem::path& file, const char* mode) {
  std::wstring wide_mode;
  // Mode strings are ASCII, so widening char by char is enough.
  for (const char* m = mode; *m != '\0'; ++m) wide_mode.push_back(static_cast<wchar_t>(*m));
  return _wfopen(file.c_str(), wide_mode.c_str());
}

}  // namespace norvex
