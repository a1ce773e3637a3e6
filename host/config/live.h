// A setting that a reload replaces while other threads read it. A read
// costs one relaxed atomic load while nothing changed: each thread keeps the
// value it saw last, and takes the new one (under a lock) once the version
// has moved on.

#ifndef STUDIO_HOST_CONFIG_LIVE_H_
#define STUDIO_HOST_CONFIG_LIVE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace studio_host {

template <typename T>
class Live {
 public:
  explicit Live(T value = T())
      : version_(NextVersion()), current_(std::make_shared<const T>(std::move(value))) {}
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // The value now. The reference holds until this thread's next get() after
  // a set(): read it within one step, never keep it.
  [[nodiscard]] const T& get() const {
    thread_local Seen seen;
    const std::uint64_t version = version_.load(std::memory_order_acquire);
    if (seen.owner != this || seen.version != version) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen = {this, version_.load(std::memory_order_relaxed), current_};
    }
    return *seen.value;
  }

  // From any thread; readers see it at their next get().
  void set(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(next);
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
    std::shared_ptr<const T> value;
  };

  std::atomic<std::uint64_t> version_;
  mutable std::mutex mutex_;  // guards current_
  std::shared_ptr<const T> current_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_LIVE_H_
