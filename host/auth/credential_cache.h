// Authorization values checked lately, so that a client sending the same
// one with every request costs one hash check a minute instead of one a
// request. Entries are keyed by a keyed hash of the value (keyed_hash.h),
// so the cache holds no password, nor anything to guess one from without
// the key, which lives only in this process.

#ifndef STUDIO_HOST_AUTH_CREDENTIAL_CACHE_H_
#define STUDIO_HOST_AUTH_CREDENTIAL_CACHE_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/auth/keyed_hash.h"
#include "host/auth/user_set.h"

namespace studio_host {

class CredentialCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{60};
  // Entries held at most; beyond that the expired ones go, and then any.
  static constexpr std::size_t kCapacity = 8192;

  CredentialCache();
  CredentialCache(const CredentialCache&) = delete;
  CredentialCache& operator=(const CredentialCache&) = delete;

  // Who `authorization` signed in as, if it was remembered less than
  // kLifetime before `now`.
  [[nodiscard]] std::optional<SignedIn> Find(std::string_view authorization, Clock::time_point now);
  // Remembers that `authorization` signs in as `who` from `now` on.
  void Remember(std::string_view authorization, const SignedIn& who, Clock::time_point now);

 private:
  struct DigestHash {
    std::size_t operator()(const Digest128& d) const { return static_cast<std::size_t>(d.low); }
  };
  struct Entry {
    SignedIn who;
    Clock::time_point expires;
  };
  // Shards with a lock each, so that event loops seldom wait for another.
  static constexpr std::size_t kShards = 16;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<Digest128, Entry, DigestHash> entries;
  };
  Shard& ShardOf(const Digest128& digest) { return shards_[digest.high % kShards]; }

  HashKey key_;
  std::array<Shard, kShards> shards_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_CREDENTIAL_CACHE_H_
