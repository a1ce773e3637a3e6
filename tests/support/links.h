// Links in tests: made where the platform lets a test make one, and
// removed without following them.

#ifndef STUDIO_TESTS_SUPPORT_LINKS_H_
#define STUDIO_TESTS_SUPPORT_LINKS_H_

#include <filesystem>

namespace studio_test {

namespace fs = std::filesystem;

// Makes a symbolic link at `at` that leads to the existing `target`, a
// folder link when `target` is a folder. On Windows it is made without
// privilege, which needs developer mode; under Wine it is a Unix link,
// which Wine follows as Windows follows its own. False when the platform
// gives no right to make one.
[[nodiscard]] bool MakeLink(const fs::path& target, const fs::path& at);

// True when `path` is a link to something that exists.
bool IsLink(const fs::path& path);

// Removes `path` and everything below it; a link is removed, never what it
// leads to. Nothing happens for a missing `path`.
void RemoveEntry(const fs::path& path);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_LINKS_H_
