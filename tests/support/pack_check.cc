/*
 * Makes and recognizes test images that carry a token and their own size, and counts the icons in
 * a pack whose content differs from the manifest's vendor text.
 */
#include "tests/support/pack_check.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/platform.h"

namespace studio_test {

std::optional<int> ImagesFromOtherSaves(const std::filesystem::path& pack_dir) {
  namespace storage = studio::storage;
  const std::filesystem::path manifest_path = pack_dir / storage::kManifestName;
  if (!storage::Exists(manifest_path)) return std::nullopt;
  // The lock is held until return, so the manifest and its images are read under one hold.
  auto lock = storage::DirectoryLock::Acquire(pack_dir, std::chrono::seconds(120));
  if (!lock.ok()) throw std::runtime_error(lock.message());
  auto manifest = storage::ReadDocument(manifest_path);
  // An unreadable manifest counts as one mismatch, unlike a missing one, which gives no count.
  if (!manifest.ok()) return 1;
  const std::string& vendor = manifest->find("vendor")->as_string();
  int mixed = 0;
  for (const auto& entry : manifest->find("assets")->as_array()) {
    auto image = storage::ReadFile(pack_dir / entry.find("views")->find("icon")->as_string());
    mixed += !image.ok() || *image != vendor;
  }
  return mixed;
}

std::string TokenImage(const std::string& token, std::size_t size) {
  const std::string head = "IMG " + token + " " + std::to_string(size) + "\n";
  // Token "a" and size 20 give a 9-byte head, 7 fillers and the 4-byte end. A size below head plus
  // end would wrap the unsigned subtraction.
  return head + std::string(size - head.size() - 4, 'x') + "\nEND";
}

std::string ImageToken(const std::string& bytes) {
  if (bytes.rfind("IMG ", 0) != 0 || !bytes.ends_with("\nEND")) return "";
  const std::size_t line = bytes.find('\n');
  const std::size_t space = bytes.rfind(' ', line);
  if (space <= 4 || std::stoul(bytes.substr(space + 1, line - space - 1)) != bytes.size())
    return "";
  return bytes.substr(4, space - 4);
}

}  // namespace studio_test
