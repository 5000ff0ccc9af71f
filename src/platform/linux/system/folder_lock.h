#pragma once
// One run per working folder: an advisory lock on a file, which the system drops when the
// process ends, however it ends.

#include <filesystem>

#include "platform/api/environment.h"

namespace norvex {

// Locks file (created when missing) for the rest of the process's life. The descriptor is
// closed on exec, so that a started process (an opener, a browser) never holds the lock after
// this one has ended.
FolderLock LockForLifetime(const std::filesystem::path& file);

}  // namespace norvex
