/*
 * Computes a keyed hash of a byte string. Absorb seeds four state words from the key and mixes the
 * data in eight bytes at a time; Finish then condenses the state into one output word and changes
 * it as it goes. The 64-bit variant finishes once, the 128-bit one twice on the same state, so the
 * order of those two calls decides the result.
 */
#include "host/auth/keyed_hash.h"

#include <random>

namespace studio_host {
namespace {

// b must lie between 1 and 63, since with 0 the right shift would be by 64 bits, which is
// undefined.
constexpr std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  void Compress(std::uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
  std::uint64_t Finish(std::uint64_t mark) {
    v2 ^= mark;
    for (int i = 0; i < 4; ++i) Round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::uint64_t LittleEndian(const unsigned char* bytes, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

// Absorbs `data` with its length; `wide` for the 128-bit variant.
State Absorb(const HashKey& key, std::string_view data, bool wide) {
  State s{0x736f6d6570736575ULL ^ key[0], 0x646f72616e646f6dULL ^ key[1],
          0x6c7967656e657261ULL ^ key[0], 0x7465646279746573ULL ^ key[1]};
  if (wide) s.v1 ^= 0xee;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.Compress(LittleEndian(bytes + i, 8));
  // The last word holds the 0 to 7 bytes left over, with the length modulo 256 in its top byte: 11
  // bytes give one whole word, then 3 bytes with 11 above them. Empty data still absorbs this one
  // word.
  s.Compress(LittleEndian(bytes + whole, data.size() - whole) |
             (static_cast<std::uint64_t>(data.size()) << 56));
  return s;
}

}  // namespace

std::uint64_t SipHash64(const HashKey& key, std::string_view data) {
  return Absorb(key, data, false).Finish(0xff);
}

Digest128 SipHash128(const HashKey& key, std::string_view data) {
  State s = Absorb(key, data, true);
  Digest128 digest;
  digest.low = s.Finish(0xee);
  s.v1 ^= 0xdd;
  digest.high = s.Finish(0);
  return digest;
}

HashKey RandomHashKey() {
  std::random_device device;
  HashKey key;
  for (std::uint64_t& word : key) {
    // random_device yields 32 bits a call, so a word takes two.
    word = (std::uint64_t{device()} << 32) | device();
  }
  return key;
}

}  // namespace studio_host
