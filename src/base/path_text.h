#pragma once
// File names from text and files opened by name, the same on every system. On Windows a
// std::filesystem::path made from a narrow string reads its bytes in the ANSI code page, not as
// UTF-8, and fopen takes ANSI names: a folder with Japanese characters needs the wide forms.
// Each system's side is in path_text_posix.cpp and path_text_win.cpp.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"

namespace norvex {

std::filesystem::path TextToPath(std::u16string_view text);

// A path as text, for messages and the log.
std::u16string PathToText(const std::filesystem::path& path);

// A file name given in UTF-8 (a command line's) as an absolute path; as given when it cannot be
// made absolute.
inline std::filesystem::path AbsolutePathOf(const std::string& utf8_name) {
  std::error_code ec;
  const std::filesystem::path path = TextToPath(Utf8ToText(utf8_name));
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

// std::fopen of a path; nullptr with errno set on failure.
std::FILE* OpenFile(const std::filesystem::path& file, const char* mode);

}  // namespace norvex
