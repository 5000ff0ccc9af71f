#pragma once
// The host's name of a file under Wine, for the host's ODBC drivers.

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace norvex::testing {

// Under Wine the connection string reaches the host's driver narrowed, each UTF-16 unit to a
// byte, and the driver takes the name it finds there for a name of the host's. So the driver is
// given the host's name of the file (UTF-8), a byte a unit; the file's own name would open a stray
// file in the working folder (named "C:\users\..." and cut at the first unit that narrows to ";").
inline std::u16string HostFileName(const std::filesystem::path& file) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  static const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) throw std::runtime_error("not under Wine");
  char* name = unix_file_name(std::filesystem::absolute(file).c_str());
  if (name == nullptr) throw std::runtime_error("no host name for " + file.string());
  std::u16string units;
  for (const char* c = name; *c != 0; ++c) units.push_back(static_cast<unsigned char>(*c));
  HeapFree(GetProcessHeap(), 0, name);
  return units;
}

}  // namespace norvex::testing
