/*
 * Parses networks of proxies and derives from a request's head who its client is and how the host
 * was addressed. TrustedProxies::Parse turns the configured items into raw bytes with a prefix
 * length, Contains compares an address's leading bits with them, and ViewOf asks Contains first
 * about the peer, then about the X-Forwarded-For items it walks back over. In the resulting view
 * the client is a copy, while the host points into the request head, which must outlive it.
 */
#include "host/routing/trusted_proxies.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "host/http/http_answer.h"  // TrimSpace

namespace studio_host {
namespace {

// An IPv4 address fills the first four bytes and leaves the rest zero, so `v6` has to be compared
// before the bytes.
struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

std::optional<Address> ParseIpv4(std::string_view text) {
  Address address;
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    // For the last part `dot` is the end of the text, so a fifth part ends up inside it and fails
    // the check of `end` below.
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + dot, value);
    if (ec != std::errc() || end != text.data() + dot || value > 255) return std::nullopt;
    address.bytes[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(std::min(text.size(), dot + 1));
    if (i == 3 && !text.empty()) return std::nullopt;
  }
  return address;
}

// RFC 4291 text: eight groups, "::" for a run of zeros, an IPv4 tail.
std::optional<Address> ParseIpv6(std::string_view text) {
  Address address;
  address.v6 = true;
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // where "::" stands
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    if (part.find('.') != std::string_view::npos && colon == std::string_view::npos) {
      const std::optional<Address> tail = ParseIpv4(part);
      // The tail fills two groups, so at most six may come before it.
      if (!tail || count > 6) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(tail->bytes[0] << 8 | tail->bytes[1]);
      groups[count++] = static_cast<std::uint16_t>(tail->bytes[2] << 8 | tail->bytes[3]);
      break;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    if (part.empty() || part.size() > 4 || ec != std::errc() || end != part.data() + part.size() ||
        count == 8) {
      return std::nullopt;
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    // This second colon makes a "::". Only one is allowed, as two would leave the length of each
    // run open.
    if (text.starts_with(':')) {
      if (gap != -1) return std::nullopt;
      gap = count;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  // Without "::" all eight groups must be there; with it at most seven, so that it stands for at
  // least one zero group.
  if (gap == -1 ? count != 8 : count > 7) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  // Groups after the gap move to the end: "1:2::3" has count 3 and gap 2, so tail is 1, groups 0
  // and 1 stay and group 2 lands in full[7].
  const int tail = gap == -1 ? 0 : count - gap;
  for (int i = 0; i < (gap == -1 ? count : gap); ++i) full[i] = groups[i];
  for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[gap + i];
  for (int i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xff);
  }
  return address;
}

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  if (text.find(':') != std::string_view::npos) return ParseIpv6(text);
  return ParseIpv4(text);
}

// The first item of a list field ("a, b").
std::string_view FirstItem(std::string_view value) {
  return TrimSpace(value.substr(0, value.find(',')));
}

}  // namespace

studio::Result<TrustedProxies> TrustedProxies::Parse(const std::vector<std::string>& items) {
  TrustedProxies proxies;
  for (const std::string& item : items) {
    const std::size_t slash = item.find('/');
    const std::optional<Address> address = ParseAddress(std::string_view(item).substr(0, slash));
    Network network;
    bool ok = address.has_value();
    if (ok) {
      network.v6 = address->v6;
      network.bytes = address->bytes;
      network.prefix = network.v6 ? 128 : 32;
      if (slash != std::string::npos) {
        const std::string_view bits = std::string_view(item).substr(slash + 1);
        int prefix = -1;
        const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        // The check for 0 is needed because from_chars reads "-1" into an int. network.prefix
        // still holds the family's longest prefix here, 32 or 128. Address bits beyond the prefix
        // may be set, as Contains masks both sides.
        ok = !bits.empty() && ec == std::errc() && end == bits.data() + bits.size() &&
             prefix >= 0 && prefix <= network.prefix;
        network.prefix = prefix;
      }
    }
    if (!ok) {
      return studio::Status::InvalidArgument("--trusted-proxy: '" + item +
                                             "' is no address nor address/prefix");
    }
    proxies.networks_.push_back(network);
  }
  return proxies;
}

bool TrustedProxies::Contains(std::string_view text) const {
  std::optional<Address> address = ParseAddress(text);
  if (!address) return false;
  // An IPv4 peer of a dual-stack socket, ::ffff:a.b.c.d, is that IPv4 address.
  static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xff, 0xff};
  // In its IPv4 form it can match IPv4 networks, which the family check below would otherwise
  // skip.
  if (address->v6 && std::equal(kMapped.begin(), kMapped.end(), address->bytes.begin())) {
    Address v4;
    std::copy(address->bytes.begin() + 12, address->bytes.end(), v4.bytes.begin());
    address = v4;
  }
  for (const Network& network : networks_) {
    if (network.v6 != address->v6) continue;
    int bits = network.prefix;
    bool inside = true;
    for (std::size_t i = 0; bits > 0 && inside; ++i, bits -= 8) {
      // Whole bytes compare in full, the last one by its high bits: a prefix of 12 gives the masks
      // 0xff and 0xf0 (0xff << 4, cut to a byte), so second bytes 16 and 20 agree and 32 does not.
      // Prefix 0 skips the loop and holds every address of its family.
      const std::uint8_t mask = static_cast<std::uint8_t>(bits >= 8 ? 0xff : 0xff << (8 - bits));
      inside = (network.bytes[i] & mask) == (address->bytes[i] & mask);
    }
    if (inside) return true;
  }
  return false;
}

ForwardedView ViewOf(const TrustedProxies& proxies, std::string_view peer_address, bool tls,
                     const RequestHead& head) {
  ForwardedView view;
  ViewOf(proxies, peer_address, tls, head, &view);
  return view;
}

void ViewOf(const TrustedProxies& proxies, std::string_view peer_address, bool tls,
            const RequestHead& head, ForwardedView* out) {
  ForwardedView& view = *out;
  view.forwarded = false;
  view.client.assign(peer_address);
  view.scheme = tls ? "https" : "";
  view.host = head.Field("Host");
  if (proxies.empty() || !proxies.Contains(peer_address)) return;
  view.forwarded = true;
  if (!tls) view.scheme = "http";
  // From the right: the address each proxy saw, until one that is no
  // proxy of ours; what lies left of it anybody may have written.
  std::string_view chain = head.Field("X-Forwarded-For");
  while (!chain.empty()) {
    const std::size_t comma = chain.rfind(',');
    const std::string_view item =
        TrimSpace(comma == std::string_view::npos ? chain : chain.substr(comma + 1));
    // An item that is no address ends the walk and keeps the client found so far, at first the
    // peer. With P and Q trusted, "a, b, Q" from P passes Q, takes b and stops, so a is never
    // read.
    if (!ParseAddress(item)) break;
    view.client.assign(item);
    if (!proxies.Contains(item)) break;
    chain = comma == std::string_view::npos ? std::string_view() : chain.substr(0, comma);
  }
  const std::string_view proto = FirstItem(head.Field("X-Forwarded-Proto"));
  if (EqualsIgnoringCase(proto, "https")) view.scheme = "https";
  if (EqualsIgnoringCase(proto, "http")) view.scheme = "http";
  if (const std::string_view host = FirstItem(head.Field("X-Forwarded-Host")); !host.empty()) {
    view.host = host;
  }
}

}  // namespace studio_host
