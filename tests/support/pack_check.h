// Checks for tests that save one pack concurrently.

#ifndef STUDIO_TESTS_SUPPORT_PACK_CHECK_H_
#define STUDIO_TESTS_SUPPORT_PACK_CHECK_H_

#include <filesystem>
#include <optional>

namespace studio_test {

// For saves whose uploads all hold the save's own "vendor" text: takes the
// pack folder's lock, as a save does, and counts the images named by the
// manifest whose bytes differ from the manifest's vendor, plus one for a
// manifest that does not parse. nullopt while there is no manifest.
std::optional<int> ImagesFromOtherSaves(const std::filesystem::path& pack_dir);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_PACK_CHECK_H_
