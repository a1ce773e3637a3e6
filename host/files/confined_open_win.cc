// OpenBeneath on Windows: the file opened through its path for its
// attributes only, then its final path, with every link and junction
// resolved by the system, checked to lie below the root's; only then is
// that same file opened again for reading, overlapped (platform::ReadFileAt
// reads it so). A file outside the root is never opened for reading.

#include "host/files/confined_open.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "host/platform.h"

namespace studio_host {
namespace {

using Fd = platform::File;

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The final path of an open handle, in lower case: file names compare
// without case.
std::optional<std::wstring> FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (n == 0) return std::nullopt;
    if (n < path.size()) {
      path.resize(n);
      ::CharLowerBuffW(path.data(), n);
      return path;
    }
    path.resize(n);
  }
}

// True when `path` lies below `root` (both final paths) and no name below
// the root is a dot-name but at depth `dot_at`: a short name (HIDDEN~1) must
// not reach what a dot-name hides, in a hidden folder as in a hidden file.
bool IsServableBeneath(std::wstring root, const std::wstring& path, std::size_t dot_at) {
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != L'\\') {
    return false;
  }
  std::size_t depth = 0;
  for (std::size_t at = root.size(); at != std::wstring::npos;
       at = path.find(L'\\', at + 1), ++depth) {
    if (at + 1 < path.size() && path[at + 1] == L'.') {
      const std::size_t end = path.find(L'\\', at + 1);
      const std::wstring name = path.substr(at + 1, end == std::wstring::npos ? end : end - at - 1);
      if (depth != dot_at || name == L"." || name == L"..") return false;
    }
  }
  return true;
}

// Names Windows would read as something else: a stream ("a.svg:x") of
// another file.
bool IsPlainName(const std::string& name) { return name.find(':') == std::string::npos; }

// Why an open failed, by its last error.
OpenFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return OpenFailure::kShort;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return OpenFailure::kFailed;
    default:
      return OpenFailure::kMissing;
  }
}

}  // namespace

Fd OpenBeneath(const std::string& root, const std::vector<std::string>& segments,
               FileStatus* status, std::size_t dot_at) {
  Fd none;
  status->failure = OpenFailure::kMissing;
  if (segments.empty() || !std::all_of(segments.begin(), segments.end(), IsPlainName)) return none;
  std::filesystem::path path = platform::PathFromUtf8(root);
  const UniqueHandle root_handle(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (root_handle.get() == INVALID_HANDLE_VALUE) return none;
  const std::optional<std::wstring> root_final = FinalPath(root_handle.get());
  if (!root_final) return none;

  for (const std::string& segment : segments) path /= platform::PathFromUtf8(segment);
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  const UniqueHandle found(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
  if (found.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder opens only for its backup semantics: it is no file to serve.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status->failure = folder ? OpenFailure::kMissing : FailureOf(error);
    return none;
  }
  // Where it is comes first: Wine reads from a file to tell its type.
  const std::optional<std::wstring> final_path = FinalPath(found.get());
  if (!final_path || !IsServableBeneath(*root_final, *final_path, dot_at)) return none;
  // Device names (NUL, CON, COM1.txt) open devices, not files.
  if (::GetFileType(found.get()) != FILE_TYPE_DISK) return none;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(found.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return none;
  }
  // The file just checked, whatever its path leads to by now.
  const HANDLE reopened = ::ReOpenFile(found.get(), GENERIC_READ, kShareAll,
                                       FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN);
  if (reopened == INVALID_HANDLE_VALUE) {
    status->failure = FailureOf(::GetLastError());
    return none;
  }
  Fd file(reinterpret_cast<std::intptr_t>(reopened));

  status->id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // FILETIME counts 100 ns from 1601; 11,644,473,600 s lie before 1970.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  status->modified_s = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  status->modified_ns = static_cast<std::uint32_t>(ticks % 10000000) * 100;
  status->failure = OpenFailure::kNone;
  return file;
}

}  // namespace studio_host
