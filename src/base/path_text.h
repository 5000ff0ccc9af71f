#pragma once
// File names from text and files opened by name, the same on every system. On Windows a
// std::filesystem::path made from a narrow string reads its bytes in the ANSI code page, not as
// UTF-8, and fopen takes ANSI names: a folder with Japanese characters needs the wide forms.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"

namespace norvex {

inline std::filesystem::path TextToPath(std::u16string_view text) {
#if defined(_WIN32)
  return std::filesystem::path(std::u16string(text));
#else
  return std::filesystem::path(TextToUtf8(text));
#endif
}

// A path as text, for messages and the log.
inline std::u16string PathToText(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.u16string();
#else
  return Utf8ToText(path.string());
#endif
}

// A file name given in UTF-8 (a command line's) as an absolute path; as given when it cannot be
// made absolute.
inline std::filesystem::path AbsolutePathOf(const std::string& utf8_name) {
  std::error_code ec;
  const std::filesystem::path path = TextToPath(Utf8ToText(utf8_name));
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

// std::fopen of a path; nullptr with errno set on failure.
inline std::FILE* OpenFile(const std::filesystem::path& file, const char* mode) {
#if defined(_WIN32)
  std::wstring wide_mode;
  for (const char* m = mode; *m != '\0'; ++m) wide_mode.push_back(static_cast<wchar_t>(*m));
  return _wfopen(file.c_str(), wide_mode.c_str());
#else
  return std::fopen(file.c_str(), mode);
#endif
}

}  // namespace norvex
