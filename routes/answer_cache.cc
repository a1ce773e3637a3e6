/*
 * Keeps finished answers in a map guarded by one mutex, with a running byte total that Keep
 * adjusts at each insertion and removal to stay within the limit.
 */
#include "routes/answer_cache.h"

#include <utility>

namespace studio_service {

namespace storage = studio::storage;

std::optional<AnswerCache::Kept> AnswerCache::Find(std::string_view key) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = kept_.find(key);
  if (it == kept_.end()) return std::nullopt;
  // The copy shares ownership of the text, so a caller can go on using it after Keep has dropped
  // the entry.
  return it->second;
}

void AnswerCache::Keep(std::string_view key, const storage::FileVersion& version,
                       std::string_view answer, std::chrono::system_clock::time_point now) {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t settled_ns = std::chrono::nanoseconds(kSettled).count();
  // With `now` at 10 s, times up to and including 8 s pass; one in the future fails.
  const bool keep = answer.size() <= max_answer_bytes_ && answer.size() <= max_bytes_ &&
                    version.changed_ns <= now_ns - settled_ns &&
                    version.modified_ns <= now_ns - settled_ns;
  // Made before the lock is taken, so that the lock is held only briefly.
  std::shared_ptr<const std::string> made =
      keep ? std::make_shared<const std::string>(answer) : nullptr;

  std::lock_guard<std::mutex> hold(mutex_);
  if (auto it = kept_.find(key); it != kept_.end()) {
    bytes_ -= it->second.answer->size();
    kept_.erase(it);
  }
  if (!keep) return;
  // Goes by the map's unspecified order, not by age; it ends because the answer alone fits
  // `max_bytes_`.
  while (bytes_ + made->size() > max_bytes_ && !kept_.empty()) {
    bytes_ -= kept_.begin()->second.answer->size();
    kept_.erase(kept_.begin());
  }
  bytes_ += made->size();
  kept_.emplace(std::string(key), Kept{version, std::move(made)});
}

}  // namespace studio_service
