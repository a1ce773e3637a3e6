// POSIX directory locks: flock on a descriptor of the directory itself.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "routes/storage/directory_lock.h"
#include "routes/storage/files.h"

namespace studio::storage {

Result<DirectoryLock> DirectoryLock::Acquire(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::IoError(PathError(dir, std::strerror(errno)));
  // Each open() makes its own open file description, so two threads of one
  // process exclude each other just as two processes do.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return Status::IoError(PathError(dir, std::strerror(err)));
    }
  }
  return DirectoryLock(fd);
}

void DirectoryLock::Release() {
  if (native_ >= 0) ::close(static_cast<int>(native_));  // drops the lock
  native_ = -1;
}

}  // namespace studio::storage
