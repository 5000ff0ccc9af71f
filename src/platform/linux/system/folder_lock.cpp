#include "platform/linux/system/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace norvex {

FolderLock LockForLifetime(const std::filesystem::path& file) {
  int fd = -1;
  do {
    fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FolderLock::kUnavailable;
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return FolderLock::kHeld;  // the descriptor stays open until the process ends
  const bool taken = errno == EWOULDBLOCK;
  close(fd);
  return taken ? FolderLock::kTaken : FolderLock::kUnavailable;
}

}  // namespace norvex
