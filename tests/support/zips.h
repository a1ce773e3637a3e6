// Zip archives made and read in tests with libzip, as another tool would
// make them: names as raw bytes, any compression, any Unix mode.

#ifndef STUDIO_TESTS_SUPPORT_ZIPS_H_
#define STUDIO_TESTS_SUPPORT_ZIPS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace studio_test {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a folder
  std::string bytes;
  bool deflate = true;     // else stored
  std::uint32_t mode = 0;  // the Unix mode of its external attributes; 0: none
};

std::string MakeZip(const std::vector<ZipEntry>& entries);

// The entries of `zip` in their order, with names and bytes; fails the
// test on an archive libzip cannot read.
std::vector<ZipEntry> ReadZip(std::string_view zip);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_ZIPS_H_
