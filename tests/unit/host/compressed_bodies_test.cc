// The bounded cache of gzip bodies: kept by tag, dropped least recently
// used first, never more than its bounds.

#include "host/http/compressed_bodies.h"

#include <libdeflate.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using studio_host::CompressedBodies;

// The caller must give the exact size: with no place to report the actual length, libdeflate fails
// unless the output is filled completely. Failure returns a marker that matches none of the bodies
// compared here.
std::string Gunzip(const std::string& bytes, std::size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(size, '\0');
  const libdeflate_result result =
      libdeflate_gzip_decompress(d, bytes.data(), bytes.size(), out.data(), out.size(), nullptr);
  libdeflate_free_decompressor(d);
  return result == LIBDEFLATE_SUCCESS ? out : "<not gzip>";
}

TEST(CompressedBodiesTest, KeepsRecentBodiesWithinItsBounds) {
  // The bounds are 1 MiB and two bodies; with bodies this small, only the count forces one out.
  CompressedBodies cache(1 << 20, 2);
  const std::string a(5000, 'a'), b(5000, 'b'), c(5000, 'c');
  const auto first = cache.Gzip("\"a\"", a);
  EXPECT_EQ(Gunzip(*first, a.size()), a);
  // Compares the pointers and not the bytes, so equality means the stored body was handed out
  // again.
  EXPECT_EQ(cache.Gzip("\"a\"", a), first);  // kept
  const auto kept_b = cache.Gzip("\"b\"", b);
  EXPECT_EQ(cache.Gzip("\"a\"", a), first);                 // a is now the most recent
  EXPECT_EQ(Gunzip(*cache.Gzip("\"c\"", c), c.size()), c);  // b goes
  EXPECT_EQ(cache.Gzip("\"a\"", a), first);
  // Using a again made b the oldest, so adding c dropped b and it has to be compressed anew.
  EXPECT_NE(cache.Gzip("\"b\"", b), kept_b);
}

TEST(CompressedBodiesTest, BodiesAboveTheByteBoundAreNotKept) {
  std::string noise(100000, '\0');
  unsigned state = 1;
  // Gzip can hardly shrink this noise, so 100,000 bytes stay well above the 50,000 bound. The
  // shift takes higher bits of the generator, as its low bits repeat after short cycles.
  for (char& ch : noise) ch = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  CompressedBodies cache(50000, 16);
  const auto first = cache.Gzip("\"n\"", noise);
  EXPECT_EQ(Gunzip(*first, noise.size()), noise);
  EXPECT_NE(cache.Gzip("\"n\"", noise), first);
}

}  // namespace
