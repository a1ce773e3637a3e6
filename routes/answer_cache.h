// Answers made from one file each, kept with the version of the file they
// were made from, so that a request whose file is still at that version is
// answered without reading or transcoding the file again. Safe for many
// threads at once.

#ifndef STUDIO_ROUTES_ANSWER_CACHE_H_
#define STUDIO_ROUTES_ANSWER_CACHE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "routes/storage/platform.h"

namespace studio_service {

class AnswerCache {
 public:
  // How long a file must have stood unchanged before an answer made from it
  // is kept. A file changed just now could change again within the same
  // tick of the file system's clock, keeping its size and times (and, when
  // rewritten in place or made anew under a file number set free, its
  // number): a version seen twice would then stand for two contents. Once
  // a file's change time lies this far back, any later change gives it a
  // later one; the margin covers clocks of a second's resolution and the
  // clocks of hosts sharing a file system, which differ by less.
  static constexpr std::chrono::seconds kSettled{2};

  // Keeps at most `max_bytes` of answers, none larger than `max_answer_bytes`.
  explicit AnswerCache(std::size_t max_bytes = std::size_t{8} << 20,
                       std::size_t max_answer_bytes = std::size_t{256} << 10)
      : max_bytes_(max_bytes), max_answer_bytes_(max_answer_bytes) {}
  AnswerCache(const AnswerCache&) = delete;
  AnswerCache& operator=(const AnswerCache&) = delete;

  struct Kept {
    studio::storage::FileVersion version;
    std::shared_ptr<const std::string> answer;
  };

  // The answer kept under `key`, with the version it was made from.
  std::optional<Kept> Find(std::string_view key) const;

  // Keeps `answer`, made from the file of `key` at `version`, in place of
  // what `key` kept before; when that version had not yet stood unchanged
  // for kSettled at `now`, or the answer is too large, only drops it.
  // Older answers of other keys make room as needed.
  void Keep(std::string_view key, const studio::storage::FileVersion& version,
            std::string_view answer,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };

  const std::size_t max_bytes_;
  const std::size_t max_answer_bytes_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Kept, Hash, std::equal_to<>> kept_;
  std::size_t bytes_ = 0;  // of the answers in kept_
};

}  // namespace studio_service

#endif  // STUDIO_ROUTES_ANSWER_CACHE_H_
