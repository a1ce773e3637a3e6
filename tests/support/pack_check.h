// Checks for tests that save one pack concurrently.

#ifndef STUDIO_TESTS_SUPPORT_PACK_CHECK_H_
#define STUDIO_TESTS_SUPPORT_PACK_CHECK_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace studio_test {

// For saves whose uploads all hold the save's own "vendor" text: takes the
// pack folder's lock, as a save does, and counts the images named by the
// manifest whose bytes differ from the manifest's vendor, plus one for a
// manifest that does not parse. nullopt while there is no manifest.
std::optional<int> ImagesFromOtherSaves(const std::filesystem::path& pack_dir);

// Image bytes that name the save they belong to and tell whether they
// arrived whole: "IMG <token> <size>\n", filler, "\nEND".
std::string TokenImage(const std::string& token, std::size_t size);
// The token of whole bytes of TokenImage; empty when they are not whole.
std::string ImageToken(const std::string& bytes);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_PACK_CHECK_H_
