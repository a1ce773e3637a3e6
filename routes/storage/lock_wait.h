// The bounded wait for a lock file's lock, shared by both platforms.
// Attempts do not block: a blocking lock call can be cut short only by a
// signal, and the module installs no signal handler.

#ifndef STUDIO_ROUTES_STORAGE_LOCK_WAIT_H_
#define STUDIO_ROUTES_STORAGE_LOCK_WAIT_H_

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "routes/storage/files.h"
#include "studio/status.h"

namespace studio::storage {

// The failure of a writer that waited `timeout` for the lock of `dir`.
inline Status LockTimedOut(const std::filesystem::path& dir, std::chrono::milliseconds timeout) {
  const long long ms = timeout.count();
  const std::string wait =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return Status::Unavailable(
      PathError(dir, "its lock stayed taken by another writer for " + wait + "; gave up"));
}

// Calls `try_lock` (a Result<bool>: true once the lock is held, false while
// another holds it) until it holds the lock, fails, or `timeout` has passed
// since `since`, pausing 1 ms at first and up to 16 ms between attempts; it
// tries at least once. The timeout is LockTimedOut.
template <typename TryLock>
Status WaitForLock(const std::filesystem::path& dir, std::chrono::milliseconds timeout,
                   std::chrono::steady_clock::time_point since, TryLock try_lock) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = since + timeout;
  std::chrono::milliseconds pause(1);
  for (;;) {
    Result<bool> held = try_lock();
    if (!held.ok()) return held.status();
    if (*held) return Status();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return LockTimedOut(dir, timeout);
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_LOCK_WAIT_H_
