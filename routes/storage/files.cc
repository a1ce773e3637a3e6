// The file operations that std::filesystem serves alike on every platform.

#include "routes/storage/files.h"

#include <system_error>

namespace studio::storage {

fs::path PathFromUtf8(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string PathError(const fs::path& path, std::string_view reason) {
  std::string message = PathToUtf8(path);
  message += ": ";
  message += reason;
  return message;
}

Status CreateDirectories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Status::Error(PathError(path, ec.message()));
  if (!IsDirectory(path)) return Status::Error(PathError(path, "Not a directory"));
  return Status();
}

}  // namespace studio::storage
