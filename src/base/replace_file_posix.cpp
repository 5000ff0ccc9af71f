#include "base/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace norvex {

std::FILE* CreateReplacementFile(const std::filesystem::path& file) {
  // A link planted under the temporary name must not lead the write elsewhere.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* out = ::fdopen(fd, "wb");
  if (out == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return out;
}

int SyncFileToDisk(std::FILE* out) {
  // A file system that cannot sync has nothing more to offer; the write itself went through.
  if (::fsync(::fileno(out)) != 0 && errno != EINVAL) return errno;
  return 0;
}

void SyncFolderToDisk(const std::filesystem::path& folder) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace norvex
