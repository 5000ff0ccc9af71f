#include "platform/linux/system/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvex {

namespace {

int OpenRetrying(const char* name, int flags) {
  int fd = -1;
  do {
    fd = open(name, flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

enum class Outcome { kHeld, kTaken, kNotOpened };

// flock on fd; the descriptor stays open when the lock is held, and is closed otherwise.
Outcome LockDescriptor(int fd) {
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Outcome::kHeld;
  const int error = errno;
  close(fd);
  // A file system without flock leaves nobody to be kept out by this descriptor.
  return error == EWOULDBLOCK ? Outcome::kTaken : Outcome::kNotOpened;
}

}  // namespace

FolderLock LockForLifetime(const std::filesystem::path& file, std::string* reason) {
  int fd = OpenRetrying(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC);
  // flock needs no write access: a lock file that this user may only read still serves.
  if (fd < 0 && errno != ENOENT) fd = OpenRetrying(file.c_str(), O_RDONLY | O_CLOEXEC);
  const int file_error = fd < 0 ? errno : 0;
  const Outcome on_file = fd < 0 ? Outcome::kNotOpened : LockDescriptor(fd);
  if (on_file == Outcome::kTaken) return FolderLock::kTaken;

  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const int dir = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int folder_error = dir < 0 ? errno : 0;
  const Outcome on_folder = dir < 0 ? Outcome::kNotOpened : LockDescriptor(dir);
  if (on_folder == Outcome::kTaken) {
    if (on_file == Outcome::kHeld) close(fd);  // a refused try keeps nothing held
    return FolderLock::kTaken;
  }
  // The descriptors that hold a lock stay open until the process ends.
  if (on_file == Outcome::kHeld || on_folder == Outcome::kHeld) return FolderLock::kHeld;
  if (reason != nullptr) {
    *reason = file.string() + ": " + std::strerror(file_error != 0 ? file_error : ENOLCK) + ", " +
              folder.string() + ": " + std::strerror(folder_error != 0 ? folder_error : ENOLCK);
  }
  return FolderLock::kUnavailable;
}

}  // namespace norvex
