// An exclusive lock on a directory that holds across threads and across
// processes sharing the folder: a lock taken on an open descriptor of the
// directory itself, so no lock file is added, and the operating system
// drops the lock when its holder dies.

#ifndef STUDIO_ROUTES_STORAGE_DIRECTORY_LOCK_H_
#define STUDIO_ROUTES_STORAGE_DIRECTORY_LOCK_H_

#include <cstdint>
#include <filesystem>
#include <utility>

#include "studio/status.h"

namespace studio::storage {

class DirectoryLock {
 public:
  // Blocks until the lock on `dir` is held.
  static Result<DirectoryLock> Acquire(const std::filesystem::path& dir);

  DirectoryLock(DirectoryLock&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  DirectoryLock& operator=(DirectoryLock&& other) noexcept {
    if (this != &other) {
      Release();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() { Release(); }

 private:
  explicit DirectoryLock(std::intptr_t native) : native_(native) {}
  void Release();

  // A descriptor on POSIX, a mutex handle on Windows; -1 when moved from.
  std::intptr_t native_ = -1;
};

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_DIRECTORY_LOCK_H_
