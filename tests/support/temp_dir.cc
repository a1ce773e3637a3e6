/*
 * Gives tests throwaway folders, a scoped working directory and small file helpers that throw on
 * failure. TempDir creates its folder on construction and removes it on destruction, first undoing
 * permissions that a test took away. ListTree turns a folder into a map that tests can compare in
 * one step, using ReadFile for contents and skipping lock files.
 */
#include "tests/support/temp_dir.h"

#include "routes/storage/library_layout.h"
#include "tests/support/links.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace studio_test {

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("studio-test-" + std::to_string(random()));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a name in use leads to
    // another attempt and is not adopted.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
#ifndef _WIN32
  std::error_code ec;
  // Restore permissions that a test took away, so everything can go.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // fs::permissions follows links, so changing a link would alter its target, perhaps outside
    // this folder. Folders get their rights back before the iterator steps into them.
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator visits what lies below path_ but not path_ itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
#endif
  // Links planted by a test go, never what they lead to.
  RemoveEntry(path_);
}

// previous_ is read in the initialiser list, before the body changes the directory.
ScopedCwd::ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }

ScopedCwd::~ScopedCwd() {
  // A destructor must not throw, so a failure to go back is dropped.
  std::error_code ec;
  fs::current_path(previous_, ec);
}

void WriteFile(const fs::path& path, std::string_view text) {
  // A bare name such as "f" has an empty parent path, which create_directories would reject.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  // An empty file inserts nothing and sets failbit on `text`, yet str() still returns "".
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> EntryNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(Utf8Text(entry.path().filename()));
  // Directory iteration has no specified order; sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

bool IsLockFile(const fs::path& path) { return path.filename() == studio::storage::kLockFileName; }

// True when `dir` holds nothing but, perhaps, its lock file.
bool IsEmptyButForLock(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!IsLockFile(entry.path())) return false;
  }
  return true;
}

}  // namespace

std::map<std::string, std::string> ListTree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  if (!fs::is_directory(dir)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = Utf8Text(entry.path().lexically_relative(dir));
    if (IsLockFile(entry.path())) continue;
    if (entry.is_directory()) {
      // A folder with contents gets no entry of its own: "a/b.txt" appears as that one key, while
      // an empty "c" appears as "c/".
      if (IsEmptyButForLock(entry.path())) tree[relative + "/"] = "";
    } else {
      tree[relative] = ReadFile(entry.path());
    }
  }
  return tree;
}

}  // namespace studio_test
