/*
 * Takes an Authorization value apart in steps: length, scheme, base64, then the split at the
 * colon. The first step that fails ends it with nullopt, without saying which one it was. The
 * decoded bytes are not checked to be UTF-8.
 */
#include "host/auth/basic_credentials.h"

namespace studio_host {
namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// `text` in base64 (RFC 4648, with or without its padding) decoded;
// nullopt when it is not.
std::optional<std::string> DecodeBase64(std::string_view text) {
  // Padding is taken off only when it completes a multiple of four. In "QQ=" the sign stays and is
  // then refused as a character outside the alphabet.
  if (text.size() % 4 == 0 && text.ends_with("==")) {
    text.remove_suffix(2);
  } else if (text.size() % 4 == 0 && text.ends_with('=')) {
    text.remove_suffix(1);
  }
  // A single character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned bits = 0;
  // Counts the low bits of `bits` not yet written out; older bits above them may shift away
  // harmlessly. For "QQ", two values of 16 give 12 bits: the top 8 are 0x41, "A", and 4 zero bits
  // stay. "QR" leaves 0001 and is refused.
  int held = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  // The bits left over must be zero, so that one value has one spelling.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

bool IsBasicScheme(std::string_view scheme) {
  static constexpr std::string_view kBasic = "basic";
  if (scheme.size() != kBasic.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c =
        scheme[i] >= 'A' && scheme[i] <= 'Z' ? static_cast<char>(scheme[i] + 32) : scheme[i];
    if (c != kBasic[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view value) {
  // Checked before anything is decoded, which also bounds the password that can reach the hash
  // check.
  if (value.size() > kMaxAuthorizationBytes) return std::nullopt;
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos || !IsBasicScheme(value.substr(0, space))) {
    return std::nullopt;
  }
  std::string_view token = value.substr(space + 1);
  while (token.starts_with(' ')) token.remove_prefix(1);
  while (token.ends_with(' ') || token.ends_with('\t')) token.remove_suffix(1);
  const auto decoded = DecodeBase64(token);
  if (!decoded) return std::nullopt;
  // The first colon splits, so a password may hold colons but a user name cannot. Either side may
  // be empty.
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace studio_host
