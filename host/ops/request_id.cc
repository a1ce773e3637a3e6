/*
 * Keeps the incoming id if it is usable, else writes 32 random hexadecimal digits into the
 * caller's string.
 */
#include "host/ops/request_id.h"

#include <cstdint>
#include <random>

namespace studio_host {

bool IsUsableRequestId(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdLength) return false;
  for (char c : id) {
    // Bytes above 0x7f fail whether char is signed (negative) or not (over 0x7e).
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::string RequestIdFor(std::string_view incoming) {
  std::string id;
  AssignRequestId(incoming, &id);
  return id;
}

void AssignRequestId(std::string_view incoming, std::string* out) {
  if (IsUsableRequestId(incoming)) {
    out->assign(incoming);
    return;
  }
  // One generator per thread: no lock, and unique enough to match lines by.
  thread_local std::mt19937_64 random([] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string& id = *out;
  // The loop fills these 32 places by index: two draws of 16 digits, lowest four bits first, so a
  // draw ending in 2f starts with "f2".
  id.assign(32, '0');
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = random();
    for (int i = 0; i < 16; ++i, bits >>= 4) id[half * 16 + i] = kHex[bits & 0xf];
  }
}

}  // namespace studio_host
