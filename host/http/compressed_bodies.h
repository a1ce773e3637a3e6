// The gzip forms of recent JSON answer bodies, keyed by the strong tag of
// the uncompressed bytes. Handlers still run and read the disk for every
// request; only the compression of bytes already seen is saved, which on
// a busy host costs about as much as building the answer.

#ifndef STUDIO_HOST_HTTP_COMPRESSED_BODIES_H_
#define STUDIO_HOST_HTTP_COMPRESSED_BODIES_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace studio_host {

class CompressedBodies {
 public:
  // Keeps at most `max_entries` bodies of `max_bytes` together, dropping
  // the least recently used first.
  CompressedBodies(std::size_t max_bytes, std::size_t max_entries)
      : max_bytes_(max_bytes), max_entries_(max_entries) {}
  CompressedBodies(const CompressedBodies&) = delete;
  CompressedBodies& operator=(const CompressedBodies&) = delete;

  // The gzip form of `body`, whose strong tag is `tag`: kept from before,
  // or compressed now (outside the lock) and kept.
  [[nodiscard]] std::shared_ptr<const std::string> Gzip(const std::string& tag,
                                                        std::string_view body);

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;

  const std::size_t max_bytes_;
  const std::size_t max_entries_;
  std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_tag_;
  std::size_t bytes_ = 0;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_COMPRESSED_BODIES_H_
