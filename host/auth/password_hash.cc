#include "host/auth/password_hash.h"

#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace studio_host {
namespace {

// crypt's base-64 alphabet, in which salts and digests are written.
bool IsCryptChar(char c) {
  return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

bool AllCryptChars(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsCryptChar);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "$2b$NN$" + 22 salt characters + 31 digest characters, the cost NN
// from 04 to 31.
bool IsBcrypt(std::string_view hash) {
  if (hash.size() != 60 || hash[6] != '$' || !IsDigit(hash[4]) || !IsDigit(hash[5])) return false;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  return cost >= 4 && cost <= 31 && AllCryptChars(hash.substr(7));
}

// "$6$" [+ "rounds=N$"] + salt of up to 16 characters + "$" + 86 digest
// characters; N from 1000 to 999999999 without a leading zero.
bool IsSha512Crypt(std::string_view hash) {
  std::string_view rest = hash.substr(3);
  if (rest.starts_with("rounds=")) {
    rest.remove_prefix(7);
    const std::size_t end = rest.find('$');
    if (end == std::string_view::npos || end < 4 || end > 9 || rest[0] == '0') return false;
    if (!std::all_of(rest.begin(), rest.begin() + end, IsDigit)) return false;
    rest.remove_prefix(end + 1);
  }
  const std::size_t end = rest.find('$');
  if (end == std::string_view::npos || end > 16) return false;
  const std::string_view salt = rest.substr(0, end);
  if (salt.find_first_of(":\n") != std::string_view::npos) return false;
  const std::string_view digest = rest.substr(end + 1);
  return digest.size() == 86 && AllCryptChars(digest);
}

// "$y$" + parameters + "$" + salt + "$" + 43 digest characters.
bool IsYescrypt(std::string_view hash) {
  std::string_view rest = hash.substr(3);
  const std::size_t params_end = rest.find('$');
  if (params_end == 0 || params_end == std::string_view::npos) return false;
  const std::size_t salt_end = rest.find('$', params_end + 1);
  if (salt_end == std::string_view::npos || salt_end == params_end + 1) return false;
  return rest.size() - salt_end - 1 == 43 && AllCryptChars(rest.substr(0, params_end)) &&
         AllCryptChars(rest.substr(params_end + 1, salt_end - params_end - 1)) &&
         AllCryptChars(rest.substr(salt_end + 1));
}

// What a hash of a form not taken is, for the start-up error.
std::string FormNotTaken(std::string_view hash) {
  struct Known {
    std::string_view prefix;
    std::string_view what;
  };
  static constexpr Known kKnown[] = {
      {"$apr1$", "an MD5 hash (as htpasswd -m makes)"},
      {"{SHA}", "a SHA-1 hash (as htpasswd -s makes)"},
      {"$1$", "an MD5 crypt hash"},
      {"$5$", "a SHA-256 crypt hash"},
      {"$2a$", "a bcrypt hash of the old $2a$ variant"},
      {"$2x$", "a bcrypt hash of the old $2x$ variant"},
  };
  for (const Known& known : kKnown) {
    if (hash.starts_with(known.prefix)) return std::string(known.what);
  }
  if (hash.starts_with('$')) return "a hash of a form not taken";
  return "not a hash taken (plain text, as htpasswd -p writes, or DES crypt)";
}

}  // namespace

std::string WhyHashNotTaken(std::string_view hash) {
  if (hash.starts_with("$2y$") || hash.starts_with("$2b$")) {
    return IsBcrypt(hash) ? "" : "a malformed bcrypt hash";
  }
  if (hash.starts_with("$6$")) return IsSha512Crypt(hash) ? "" : "a malformed SHA-512 crypt hash";
  if (hash.starts_with("$y$")) return IsYescrypt(hash) ? "" : "a malformed yescrypt hash";
  return FormNotTaken(hash);
}

bool PasswordMatches(std::string_view password, const std::string& hash) {
  const std::string phrase(password);  // ends in a NUL, as crypt_rn needs
  // 32 KiB of scratch space, zeroed as crypt_rn needs it the first time.
  auto data = std::make_unique<crypt_data>();
  const char* digest = crypt_rn(phrase.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  bool same = digest != nullptr && std::strlen(digest) == hash.size();
  if (same) {
    // Every byte compared, so that the time taken does not tell how many
    // leading characters of a guess were right.
    unsigned char differ = 0;
    for (std::size_t i = 0; i < hash.size(); ++i) {
      differ |= static_cast<unsigned char>(digest[i] ^ hash[i]);
    }
    same = differ == 0;
  }
  return same && password.find('\0') == std::string_view::npos;
}

std::string_view HashCost(std::string_view hash) {
  if (hash.starts_with("$2")) return hash.substr(0, std::min<std::size_t>(hash.size(), 7));
  if (hash.starts_with("$6$rounds=") || hash.starts_with("$y$")) {
    const std::size_t end = hash.find('$', 3);
    return end == std::string_view::npos ? hash : hash.substr(0, end + 1);
  }
  return hash.substr(0, std::min<std::size_t>(hash.size(), 3));
}

}  // namespace studio_host
