// A value that a reload replaces while the server runs: whoever takes it
// keeps what it took (a connection keeps the TLS context and the rules it
// was accepted with), and takes the new one the next time.

#ifndef STUDIO_HOST_HTTP_SLOT_H_
#define STUDIO_HOST_HTTP_SLOT_H_

#include <memory>
#include <mutex>
#include <utility>

namespace studio_host {

template <typename T>
class Slot {
 public:
  Slot() : current_(std::make_shared<const T>()) {}
  explicit Slot(std::shared_ptr<const T> first) : current_(std::move(first)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  [[nodiscard]] std::shared_ptr<const T> Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  void Set(std::shared_ptr<const T> next) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> current_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_SLOT_H_
