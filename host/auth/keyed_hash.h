// SipHash-2-4 (Aumasson and Bernstein), a keyed hash: without the key its
// values can be neither foreseen nor turned back into what was hashed.

#ifndef STUDIO_HOST_AUTH_KEYED_HASH_H_
#define STUDIO_HOST_AUTH_KEYED_HASH_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace studio_host {

using HashKey = std::array<std::uint64_t, 2>;

struct Digest128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend bool operator==(const Digest128&, const Digest128&) = default;
};

// The 64-bit and the 128-bit variant; the words read as little-endian
// bytes give the reference implementation's output bytes.
[[nodiscard]] std::uint64_t SipHash64(const HashKey& key, std::string_view data);
[[nodiscard]] Digest128 SipHash128(const HashKey& key, std::string_view data);

// A key from the system's random source.
[[nodiscard]] HashKey RandomHashKey();

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_KEYED_HASH_H_
