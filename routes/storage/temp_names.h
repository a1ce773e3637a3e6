// Names of the temporary siblings that atomic writes go through:
// "." + target name + ".tmp-" + 16 hex digits, the target's name cut short
// where the whole would pass the usual 255-byte limit of a file name.

#ifndef STUDIO_ROUTES_STORAGE_TEMP_NAMES_H_
#define STUDIO_ROUTES_STORAGE_TEMP_NAMES_H_

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace studio::storage {

inline constexpr std::string_view kTempTag = ".tmp-";
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kTempRandomDigits = 16;

// Every temporary name of `target_name` starts with this.
inline std::string TempPrefix(const std::string& target_name) {
  const std::size_t room = kMaxNameBytes - 1 - kTempTag.size() - kTempRandomDigits;
  std::string prefix = ".";
  prefix.append(target_name, 0, std::min(room, target_name.size()));
  prefix.append(kTempTag);
  return prefix;
}

inline std::string NewTempName(const std::string& prefix) {
  std::random_device device;
  const std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = prefix;
  for (std::size_t i = 0; i < kTempRandomDigits; ++i) name.push_back(kHex[(bits >> (4 * i)) & 15]);
  return name;
}

// True for any name of the temporary form, whatever its target. Such names
// are reserved: a document of that name would pass for a crashed writer's
// leftover and be removed.
inline bool LooksLikeTempName(std::string_view name) {
  const std::size_t min_size = 1 + kTempTag.size() + kTempRandomDigits;
  if (name.size() < min_size || name[0] != '.') return false;
  const std::string_view digits = name.substr(name.size() - kTempRandomDigits);
  if (name.substr(name.size() - kTempRandomDigits - kTempTag.size(), kTempTag.size()) != kTempTag)
    return false;
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

inline constexpr char kReservedNameError[] = "the name is reserved for temporary files";

// True when `name` is a temporary name of the target whose TempPrefix is
// `prefix`.
inline bool IsTempName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kTempRandomDigits &&
         name.substr(0, prefix.size()) == prefix && LooksLikeTempName(name);
}

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_TEMP_NAMES_H_
