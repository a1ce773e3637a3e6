/*
 * Looks a body up by tag under the lock, compresses on a miss with the lock released, then locks
 * again to keep the result.
 */
#include "host/http/compressed_bodies.h"

#include "host/http/gzip.h"

namespace studio_host {

std::shared_ptr<const std::string> CompressedBodies::Gzip(const std::string& tag,
                                                          std::string_view body) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_tag_.find(tag);
    if (found != by_tag_.end()) {
      // Splicing relinks the node without copying it, so the iterator held in by_tag_ stays valid.
      recent_.splice(recent_.begin(), recent_, found->second);
      return found->second->second;
    }
  }
  auto compressed = std::make_shared<const std::string>(studio_host::Gzip(body));
  if (compressed->size() > max_bytes_ || max_entries_ == 0) return compressed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (by_tag_.count(tag) > 0) return compressed;  // another thread kept it meanwhile
  recent_.emplace_front(tag, compressed);
  by_tag_.emplace(tag, recent_.begin());
  bytes_ += compressed->size();
  // The new entry fits max_bytes_ alone, so eviction from the back ends before reaching it.
  while (bytes_ > max_bytes_ || recent_.size() > max_entries_) {
    bytes_ -= recent_.back().second->size();
    by_tag_.erase(recent_.back().first);
    recent_.pop_back();
  }
  return compressed;
}

}  // namespace studio_host
