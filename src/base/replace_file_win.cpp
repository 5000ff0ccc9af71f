#include "base/replace_file.h"

#include <io.h>

#include <cerrno>
#include <cstdio>

#include "base/path_text.h"

namespace norvex {

std::FILE* CreateReplacementFile(const std::filesystem::path& file) { return OpenFile(file, "wb"); }

int SyncFileToDisk(std::FILE* out) { return _commit(_fileno(out)) != 0 ? errno : 0; }

void SyncFolderToDisk(const std::filesystem::path& folder) {
  // Windows offers no flush of a folder's entries; NTFS journals the rename itself.
  static_cast<void>(folder);
}

}  // namespace norvex
