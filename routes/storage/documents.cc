#include "routes/storage/documents.h"

#include <string>

#include "routes/storage/files.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"

namespace studio::storage {

fs::path CataloguePath() { return fs::path("static") / "assets.json"; }

fs::path StaticAssetFolder() { return fs::path("static") / "assets"; }

fs::path PacksFolder(const fs::path& static_root) { return static_root / "assets" / "packs"; }

#ifdef _WIN32
namespace {

// Names Windows takes for devices, with or without an extension.
bool IsDeviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace
#endif

bool IsSingleComponent(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return false;
  }
#ifdef _WIN32
  // Windows drops trailing dots and spaces, reads ':' as a drive or a data
  // stream, and maps device names anywhere: such a name would not stand for
  // the file it says.
  if (name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  if (IsDeviceName(name)) return false;
#endif
  return true;
}

Result<json::Value> ReadDocument(const fs::path& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.status();
  Result<json::Value> value = json::Parse(*text);
  if (!value.ok()) return Status(value.code(), PathError(path, value.message()));
  return value;
}

Status WriteDocument(const fs::path& path, const json::Value& value, int indent) {
  return WriteFileAtomic(path, json::WriteStored(value, indent, kDocumentLineEnd));
}

}  // namespace studio::storage
