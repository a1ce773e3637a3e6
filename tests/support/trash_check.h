// The library's trash as it lies on disk, read with nothing of the storage
// layer, so that tests see the format others will read.

#ifndef STUDIO_TESTS_SUPPORT_TRASH_CHECK_H_
#define STUDIO_TESTS_SUPPORT_TRASH_CHECK_H_

#include <filesystem>
#include <string>
#include <vector>

namespace studio_test {

struct KeptFile {
  std::string from;   // relative to the static folder
  std::string bytes;  // the file's content in the entry
};

struct KeptEntry {
  std::string id;
  std::string route;
  std::vector<KeptFile> files;
};

// The entries of `static_root`/.trash, oldest first, each from its
// entry.json and its files; none without the folder. Throws when an
// entry's document is missing or does not parse.
std::vector<KeptEntry> KeptEntries(const std::filesystem::path& static_root);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_TRASH_CHECK_H_
