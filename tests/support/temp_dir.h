// Temporary folders and working-directory switches for tests.

#ifndef STUDIO_TESTS_SUPPORT_TEMP_DIR_H_
#define STUDIO_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace studio_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Makes `dir` the working directory for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path previous_;
};

// A path from UTF-8 text, whatever the platform's narrow encoding.
inline fs::path Utf8Path(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// UTF-8 text of a path, whatever the platform's narrow encoding.
inline std::string Utf8Text(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// A relative path written with "/" as the platform writes it in messages.
inline std::string NativePath(std::string_view generic) {
  fs::path path = Utf8Path(generic);
  path.make_preferred();
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Writes `text` to `path`, creating parent folders.
void WriteFile(const fs::path& path, std::string_view text);
std::string ReadFile(const fs::path& path);

// The names of the entries of `dir`, sorted.
std::vector<std::string> EntryNames(const fs::path& dir);

// What lies below `dir`, by path relative to it: every file with its
// content, and every empty folder as "name/" with "". Lock files, which
// writes leave by design and which are no documents, are left out, and a
// folder with only its lock file counts as empty. Nothing for a missing
// `dir`.
std::map<std::string, std::string> ListTree(const fs::path& dir);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_TEMP_DIR_H_
