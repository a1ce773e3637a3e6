// An exclusive lock on a directory that holds across threads and across
// processes sharing the folder: a lock taken on an open descriptor of the
// directory itself, so no lock file is added, and the operating system
// drops the lock when its holder dies.

#ifndef STUDIO_ROUTES_STORAGE_DIRECTORY_LOCK_H_
#define STUDIO_ROUTES_STORAGE_DIRECTORY_LOCK_H_

#include <filesystem>

#include "routes/storage/status.h"

namespace studio::storage {

class DirectoryLock {
 public:
  // Blocks until the lock on `dir` is held.
  static Result<DirectoryLock> Acquire(const std::filesystem::path& dir);

  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_DIRECTORY_LOCK_H_
