// A setting that a reload replaces while other threads read it. A read
// costs one atomic load while nothing changed: each thread keeps the value
// it saw last, and takes the new one (under a lock) once the version has
// moved on. Every value set stays until the Live goes, so that a value read
// stays valid for as long as its reader needs it; reloads are rare and the
// values small. (What a thread keeps is trivially destructible: thread
// exit runs no destructor, which mingw's threads do not do safely.)

#ifndef STUDIO_HOST_CONFIG_LIVE_H_
#define STUDIO_HOST_CONFIG_LIVE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace studio_host {

template <typename T>
class Live {
 public:
  explicit Live(T value = T()) : version_(NextVersion()) {
    values_.push_back(std::make_unique<const T>(std::move(value)));
  }
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // The value now, valid as long as the Live.
  [[nodiscard]] const T& get() const {
    thread_local Seen seen;
    const std::uint64_t version = version_.load(std::memory_order_acquire);
    if (seen.owner != this || seen.version != version) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen = {this, version_.load(std::memory_order_relaxed), values_.back().get()};
    }
    return *seen.value;
  }

  // From any thread; readers see it at their next get().
  void set(T value) {
    auto next = std::make_unique<const T>(std::move(value));
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(std::move(next));
    version_.store(NextVersion(), std::memory_order_release);
  }

 private:
  // Versions never repeat, also across instances, so that a thread's cache
  // cannot take a new instance at an old one's address for it.
  static std::uint64_t NextVersion() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }

  struct Seen {
    const Live* owner = nullptr;
    std::uint64_t version = 0;
    const T* value = nullptr;
  };

  std::atomic<std::uint64_t> version_;
  mutable std::mutex mutex_;                      // guards values_
  std::vector<std::unique_ptr<const T>> values_;  // the last is the value now
};

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_LIVE_H_
