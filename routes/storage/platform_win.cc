// The storage layer's platform seam on Windows: files, atomic replacement,
// listings and folder locks. Paths go to the wide character APIs, so names
// outside ASCII work whatever the code page.

#define NOMINMAX
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/lock_wait.h"
#include "routes/storage/platform.h"
#include "routes/storage/temp_names.h"

namespace studio::storage {
namespace {

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

std::string Utf8FromWide(const wchar_t* text, int length) {
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), n, nullptr,
                        nullptr);
  return out;
}

// The reason of a failed call, worded as on the other platforms where they
// have a word for it.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    default:
      break;
  }
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? Utf8FromWide(buffer, static_cast<int>(n)) : std::string();
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(error) : text;
}

// The failure `error` of a call on `path`: kNotFound when nothing is there.
Status ErrorStatus(const fs::path& path, DWORD error) {
  std::string message = PathError(path, ErrorText(error));
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return Status::NotFound(std::move(message));
  return Status::IoError(std::move(message));
}

// The failure of the last call on `path`.
Status LastError(const fs::path& path) { return ErrorStatus(path, ::GetLastError()); }

// True for the errors of a lookup that found nothing at a path.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME;
}

// Wine keeps its files on a Unix file system. It marks a Unix link to a
// folder as a reparse point but shows one to a file as that file.
bool UnderWine() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Opens whatever is at `path`, following links, for reading attributes only.
UniqueHandle OpenForAttributes(const fs::path& path) {
  return UniqueHandle(::CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Where the open `handle` (opened as `path`) really is, every link and
// junction resolved by the system, in the form messages show: without the
// "\\?\" prefix, a share as \\server\share.
Result<fs::path> FinalPath(HANDLE handle, const fs::path& path) {
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, final_path.data(),
                                                static_cast<DWORD>(final_path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return LastError(path);
    if (n < final_path.size()) {
      final_path.resize(n);
      break;
    }
    final_path.resize(n);  // the size asked for, its terminating NUL included
  }
  constexpr std::wstring_view kShare = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLong = L"\\\\?\\";
  if (final_path.starts_with(kShare)) {
    final_path.replace(0, kShare.size(), L"\\\\");
  } else if (final_path.starts_with(kLong)) {
    final_path.erase(0, kLong.size());
  }
  return fs::path(std::move(final_path));
}

Status WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
      return Status::IoError(ErrorText(::GetLastError()));
    bytes.remove_prefix(written);
  }
  return Status();
}

// Deletes temporary files of `prefix` (of any target when it is empty) in
// `dir` that no writer holds open: a
// live writer keeps its handle until its file is renamed into place, so an
// exclusive open succeeds only on a file a crashed writer left behind.
void RemoveStaleTemps(const fs::path& dir, const std::string& prefix) {
  WIN32_FIND_DATAW found;
  const fs::path pattern = dir / PathFromUtf8(prefix + "*");
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<fs::path> stale;
  do {
    const std::string name =
        Utf8FromWide(found.cFileName, static_cast<int>(::wcslen(found.cFileName)));
    if (prefix.empty() ? LooksLikeTempName(name) : IsTempName(name, prefix)) {
      stale.push_back(dir / found.cFileName);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const fs::path& path : stale) {
    UniqueHandle file(::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  }
}

constexpr std::chrono::milliseconds kReplacePause{2};

// Renames `from` over `to`. Windows (and Wine) refuse to replace a file
// that is open, say for a listing or a download, even one shared for
// deletion: the rename is tried again until such readers are done, for up
// to kReplaceWait.
Status MoveOver(const fs::path& from, const fs::path& to) {
  const auto deadline = std::chrono::steady_clock::now() + kReplaceWait;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status();
    }
    const DWORD error = ::GetLastError();
    // A folder in the way is refused as access denied; say what it is.
    if (IsDirectory(to)) return Status::IoError("Is a directory");
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        std::chrono::steady_clock::now() >= deadline) {
      return Status::IoError(ErrorText(error));
    }
    std::this_thread::sleep_for(kReplacePause);
  }
}

// Names Windows takes for devices, with or without an extension.
bool IsDeviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

const json::LineEnd kDocumentLineEnd = json::LineEnd::kCrLf;

bool IsUsableName(std::string_view name) {
  // Windows drops trailing dots and spaces, reads ':' as a drive or a data
  // stream, and maps device names anywhere: such a name would not stand for
  // the file it says.
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  // A name holds at most 255 UTF-16 units.
  if (PathFromUtf8(name).native().size() > kMaxNameBytes) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return !IsDeviceName(name);
}

Result<fs::path> ResolveExisting(const fs::path& path) {
  std::error_code ec;
  // ".." is applied to the name first, as Windows applies it before it
  // looks anything up.
  fs::path existing = fs::absolute(path, ec).lexically_normal();
  if (ec) return Status::IoError(PathError(path, ec.message()));
  std::vector<fs::path> missing;  // the names below `existing`, innermost first
  for (;;) {
    const UniqueHandle handle = OpenForAttributes(existing);
    if (handle.valid()) {
      Result<fs::path> resolved = FinalPath(handle.get(), path);
      if (!resolved.ok()) return resolved;
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) *resolved /= *name;
      return resolved;
    }
    const DWORD error = ::GetLastError();
    if (!IsMissing(error) || !existing.has_relative_path()) return ErrorStatus(path, error);
    if (existing.has_filename()) missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

std::optional<fs::file_type> PlainEntryType(const fs::path& entry) {
  const DWORD attributes = ::GetFileAttributesW(entry.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return fs::file_type::not_found;
    return std::nullopt;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fs::file_type::directory;
  // Under Wine only a folder tells it is a link.
  if (UnderWine()) return std::nullopt;
  return fs::file_type::regular;
}

bool IsBeneath(const fs::path& root, const fs::path& path) {
  std::wstring_view prefix = root.native();
  const std::wstring_view below = path.native();
  while (!prefix.empty() && (prefix.back() == L'\\' || prefix.back() == L'/'))
    prefix.remove_suffix(1);  // the prefix of "C:\" is "C:"
  if (prefix.empty() || below.size() < prefix.size()) return false;
  // As NTFS compares names: code unit by code unit, each in upper case.
  if (::CompareStringOrdinal(below.data(), static_cast<int>(prefix.size()), prefix.data(),
                             static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return below.size() == prefix.size() || below[prefix.size()] == L'\\' ||
         below[prefix.size()] == L'/';
}

bool Exists(const fs::path& path) { return OpenForAttributes(path).valid(); }

bool IsDirectory(const fs::path& path) {
  UniqueHandle handle = OpenForAttributes(path);
  BY_HANDLE_FILE_INFORMATION info;
  return handle.valid() && ::GetFileInformationByHandle(handle.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<std::string> ReadFile(const fs::path& path) {
  if (IsDirectory(path)) return Status::IoError(PathError(path, "Is a directory"));
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return LastError(path);
  if (::GetFileType(file.get()) != FILE_TYPE_DISK)
    return Status::IoError(PathError(path, "not a regular file"));
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return LastError(path);
  std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() + 64 * 1024);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - used, 1u << 30));
    if (!::ReadFile(file.get(), content.data() + used, want, &n, nullptr)) return LastError(path);
    if (n == 0) break;
    used += n;
  }
  content.resize(used);
  return content;
}

// Windows opens no path refusing reparse points on the way: the careful
// way every time.
Result<std::optional<std::string>> ReadFileWithoutLinks(const fs::path&) {
  return std::optional<std::string>();
}

Result<std::optional<VersionedText>> ReadVersionWithoutLinks(const fs::path&,
                                                             const std::optional<FileVersion>&) {
  return std::optional<VersionedText>();
}

Result<std::optional<std::vector<std::string>>> ListDirectoryWithoutLinks(const fs::path&) {
  return std::optional<std::vector<std::string>>();
}

Result<std::optional<VersionedNames>> ListVersionWithoutLinks(const fs::path&,
                                                              const std::optional<FileVersion>&) {
  return std::optional<VersionedNames>();
}

std::optional<FolderReader> FolderReader::Open(const fs::path&) { return std::nullopt; }

Result<bool> FolderReader::Read(const std::string&, std::string*) const { return false; }

bool FolderReader::MayHold(const std::string&) const { return true; }

void FolderReader::Close() {}

namespace {

// The attributes a file that replaces `path` is created with: those of the
// file there, which must not be read-only (renaming over it could succeed
// where writing it in place would be refused).
Result<DWORD> ReplacingAttributes(const fs::path& path) {
  const DWORD replaced = ::GetFileAttributesW(path.c_str());
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (replaced != INVALID_FILE_ATTRIBUTES && (replaced & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if ((replaced & FILE_ATTRIBUTE_READONLY) != 0) {
      return Status::IoError(PathError(path, "Permission denied"));
    }
    const DWORD kept = replaced & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept != 0) attributes = kept;
  }
  return attributes;
}

}  // namespace

Result<HeldTemp> HeldTemp::Write(const fs::path& target, std::string_view bytes) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Result<DWORD> attributes = ReplacingAttributes(target);
  if (!attributes.ok()) return attributes.status();
  const std::string prefix = TempPrefix(PathToUtf8(target.filename()));
  fs::path temp_path;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp_path = dir / PathFromUtf8(NewTempName(prefix));
    // Shared for deletion so that it can be renamed while the handle is
    // held; a cleanup's exclusive open fails as long as it is.
    raw = ::CreateFileW(temp_path.c_str(), GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, *attributes,
                        nullptr);
    if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
      return LastError(target);
  }
  if (raw == INVALID_HANDLE_VALUE)
    return Status::IoError(PathError(target, "cannot create a temporary file"));
  HeldTemp temp(std::move(temp_path), reinterpret_cast<std::intptr_t>(raw));
  Status written = WriteAll(raw, bytes);
  if (written.ok() && !::FlushFileBuffers(raw))
    written = Status::IoError(ErrorText(::GetLastError()));
  if (!written.ok()) return Status::IoError(PathError(target, written.message()));
  return temp;
}

void HeldTemp::Release() {
  if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

void HeldTemp::Drop() {
  if (native_ == -1) return;
  Release();
  ::DeleteFileW(path_.c_str());
}

Status WriteFileAtomic(const fs::path& path, std::string_view bytes) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (Status reserved = CheckNotReserved(path); !reserved.ok()) return reserved;
  Result<HeldTemp> temp = HeldTemp::Write(path, bytes);
  if (!temp.ok()) return temp.status();
  if (Status moved = MoveOver(temp->path(), path); !moved.ok()) {
    return Status::IoError(PathError(path, moved.message()));  // the temporary goes
  }
  temp->Release();
  RemoveStaleTemps(dir, TempPrefix(PathToUtf8(path.filename())));
  return Status();
}

Status WriteStagedFile(const fs::path& temp, const fs::path& target, std::string_view bytes) {
  Result<DWORD> attributes = ReplacingAttributes(target);
  if (!attributes.ok()) return attributes.status();
  UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, *attributes, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return Status::AlreadyExists(PathError(temp, ErrorText(error)));
    return ErrorStatus(target, error);
  }
  Status written = WriteAll(file.get(), bytes);
  if (written.ok() && !::FlushFileBuffers(file.get()))
    written = Status::IoError(ErrorText(::GetLastError()));
  file.Reset();
  if (!written.ok()) {
    ::DeleteFileW(temp.c_str());
    return Status::IoError(PathError(target, written.message()));
  }
  return Status();
}

Status RenameOver(const fs::path& from, const fs::path& to) {
  Status moved = MoveOver(from, to);
  if (moved.ok()) return Status();
  // Nothing to move is kNotFound, as on POSIX.
  const StatusCode code = Exists(from) ? StatusCode::kIoError : StatusCode::kNotFound;
  return Status(code, PathError(to, moved.message()));
}

Result<bool> MoveFolder(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_NOT_SAME_DEVICE) return false;
  return ErrorStatus(to, error);
}

Status LinkFile(const fs::path& existing, const fs::path& link) {
  if (!::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)) return LastError(link);
  return Status();
}

// Renames on Windows are written through (MOVEFILE_WRITE_THROUGH), and a
// folder cannot be flushed as a file is.
Status SyncFolder(const fs::path&) { return Status(); }

Status RemoveFile(const fs::path& path) {
  if (!::DeleteFileW(path.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      return ErrorStatus(path, error);
  }
  return Status();
}

Status CreatePrivateFile(const fs::path& path) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return Status::AlreadyExists(PathError(path, ErrorText(error)));
    return ErrorStatus(path, error);
  }
  ::CloseHandle(handle);
  return Status();
}

Status RemoveEmptyFolder(const fs::path& dir) {
  if (!::RemoveDirectoryW(dir.c_str())) return LastError(dir);
  return Status();
}

void RemoveAbandonedTemps(const fs::path& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((dir / L".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<fs::path> folders;
  bool files = false;
  do {
    const std::string name =
        Utf8FromWide(found.cFileName, static_cast<int>(::wcslen(found.cFileName)));
    if (!LooksLikeTempName(name)) continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      folders.push_back(dir / found.cFileName);
    } else {
      files = true;
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  if (files) RemoveStaleTemps(dir, "");
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

void RemoveLeftoverTemps(const fs::path& dir) { RemoveStaleTemps(dir, ""); }

Result<AppendFile> AppendFile::Create(const fs::path& path) {
  HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return Status::AlreadyExists(PathError(path, ErrorText(error)));
    return ErrorStatus(path, error);
  }
  return AppendFile(path, reinterpret_cast<std::intptr_t>(file));
}

Status AppendFile::Append(std::string_view bytes) {
  Status written = WriteAll(reinterpret_cast<HANDLE>(native_), bytes);
  if (!written.ok()) return Status::IoError(PathError(path_, written.message()));
  return Status();
}

Status AppendFile::Sync() {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(native_))) return LastError(path_);
  return Status();
}

void AppendFile::Close() {
  if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

Result<std::vector<std::string>> ListDirectory(const fs::path& path) {
  if (!IsDirectory(path)) {
    return Status::IoError(
        PathError(path, Exists(path) ? "Not a directory" : "No such file or directory"));
  }
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((path / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return LastError(path);
  std::vector<std::string> names;
  do {
    const std::wstring name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    std::string utf8 = Utf8FromWide(name.c_str(), static_cast<int>(name.size()));
    // A name that is not valid UTF-16 cannot be told in UTF-8; a lone 0xFF
    // byte keeps it in the list as a name that callers pass over.
    names.push_back(utf8.empty() ? std::string("\xFF") : std::move(utf8));
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return LastError(path);
  return names;
}

// Folder locks: LockFileEx on the folder's lock file. Locks belong to the
// handle, so two threads with a handle each exclude each other as two
// processes do, and SMB carries them to the server.
Result<DirectoryLock> DirectoryLock::Acquire(const fs::path& dir, std::chrono::milliseconds timeout,
                                             std::chrono::steady_clock::time_point since) {
  if (!IsDirectory(dir)) {
    return Exists(dir) ? Status::IoError(PathError(dir, "Not a directory"))
                       : Status::NotFound(PathError(dir, "No such file or directory"));
  }
  const fs::path path = dir / PathFromUtf8(kLockFileName);
  // Never through a link.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!file.valid()) return LastError(path);
  Status held = WaitForLock(dir, timeout, since, [&]() -> Result<bool> {
    OVERLAPPED whole = {};  // from offset 0, as many bytes as there can be
    if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
      return true;
    }
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return false;
    return LastError(path);
  });
  if (!held.ok()) return held;
  return DirectoryLock(reinterpret_cast<std::intptr_t>(file.release()));
}

bool DirectoryLock::HoldsLockFileOf(const fs::path& dir) const {
  if (native_ == -1) return false;
  HANDLE held = reinterpret_cast<HANDLE>(native_);
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(held, FileStandardInfo, &standard, sizeof standard) ||
      standard.DeletePending || standard.NumberOfLinks == 0) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION by_handle, by_name;
  const UniqueHandle named(::CreateFileW((dir / PathFromUtf8(kLockFileName)).c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
  return named.valid() && ::GetFileInformationByHandle(held, &by_handle) &&
         ::GetFileInformationByHandle(named.get(), &by_name) &&
         by_handle.dwVolumeSerialNumber == by_name.dwVolumeSerialNumber &&
         by_handle.nFileIndexHigh == by_name.nFileIndexHigh &&
         by_handle.nFileIndexLow == by_name.nFileIndexLow;
}

void DirectoryLock::Release() {
  if (native_ != -1) {
    HANDLE file = reinterpret_cast<HANDLE>(native_);
    // Closing would drop the lock too, but only when the system gets to it.
    OVERLAPPED whole = {};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(file);
  }
  native_ = -1;
}

}  // namespace studio::storage
