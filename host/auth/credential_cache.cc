/*
 * Keeps recent sign-ins in shards picked by the digest of the authorization value. The digest is
 * computed before the shard's lock is taken, so the lock covers only map work. The high half picks
 * the shard and the low half the bucket, so entries of one shard still spread out.
 */
#include "host/auth/credential_cache.h"

#include <iterator>

namespace studio_host {

CredentialCache::CredentialCache() : key_(RandomHashKey()) {}

std::optional<SignedIn> CredentialCache::Find(std::string_view authorization,
                                              Clock::time_point now) {
  const Digest128 digest = SipHash128(key_, authorization);
  Shard& shard = ShardOf(digest);
  std::lock_guard lock(shard.mutex);
  const auto found = shard.entries.find(digest);
  if (found == shard.entries.end()) return std::nullopt;
  // Expired entries go when they are met. A hit does not extend the lifetime.
  if (found->second.expires <= now) {
    shard.entries.erase(found);
    return std::nullopt;
  }
  return found->second.who;
}

void CredentialCache::Remember(std::string_view authorization, const SignedIn& who,
                               Clock::time_point now) {
  const Digest128 digest = SipHash128(key_, authorization);
  Shard& shard = ShardOf(digest);
  std::lock_guard lock(shard.mutex);
  // The limit holds per shard, 8192 / 16 = 512 entries, so one shard may evict while others have
  // room.
  if (shard.entries.size() >= kCapacity / kShards) {
    std::erase_if(shard.entries, [&](const auto& entry) { return entry.second.expires <= now; });
    if (shard.entries.size() >= kCapacity / kShards) shard.entries.erase(shard.entries.begin());
  }
  shard.entries.insert_or_assign(digest, Entry{who, now + kLifetime});
}

}  // namespace studio_host
