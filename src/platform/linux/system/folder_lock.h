#pragma once
// One run per working folder: advisory locks that the system drops when the process ends,
// however it ends.

#include <filesystem>
#include <string>

#include "platform/api/environment.h"

namespace norvex {

// Locks file (created when missing) and the folder that holds it for the rest of the process's
// life. The file is opened for writing, or read-only when that is refused (a lock file of
// another user); the folder lock keeps runs apart where the file can be opened by neither (a
// read-only folder without one). kTaken when another process holds either lock; kUnavailable,
// with the system's reason in *reason, only when neither can be opened. The descriptors are
// closed on exec, so that a started process (an opener, a browser) never holds a lock after
// this one has ended.
FolderLock LockForLifetime(const std::filesystem::path& file, std::string* reason = nullptr);

}  // namespace norvex
