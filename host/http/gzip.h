// gzip content coding of answers, with libdeflate.

#ifndef STUDIO_HOST_HTTP_GZIP_H_
#define STUDIO_HOST_HTTP_GZIP_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace studio_host {

// True when an Accept-Encoding field value admits gzip: "gzip" or
// "x-gzip" with a q-value above 0, or "*" above 0 without gzip named.
// An absent field (empty) admits only the identity.
[[nodiscard]] bool AcceptsGzip(std::string_view accept_encoding);

// The CRC-32 of `bytes`, as gzip computes it.
[[nodiscard]] std::uint32_t Crc32(std::string_view bytes);

// The Adler-32 checksum of `bytes`, as zlib computes it.
[[nodiscard]] std::uint32_t Adler32(std::string_view bytes);

// `bytes` as one gzip member.
[[nodiscard]] std::string Gzip(std::string_view bytes);

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_GZIP_H_
