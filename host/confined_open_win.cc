// OpenBeneath on Windows: the file opened through its path, then its final
// path, with every link and junction resolved by the system, checked to lie
// below the root's. Opened overlapped, as RESTinio's sendfile needs it.

// RESTinio's Asio brings winsock2.h, which must come before windows.h.
#include "host/confined_open.h"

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

using Fd = restinio::file_descriptor_holder_t;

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

bool IsBeneath(std::wstring root, const std::wstring& path) {
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == L'\\';
}

// Names Windows would read as something else: a stream ("a.svg:x") of
// another file.
bool IsPlainName(const std::string& name) { return name.find(':') == std::string::npos; }

}  // namespace

Fd OpenBeneath(const std::string& root, const std::vector<std::string>& segments,
               FileStatus* status) {
  Fd none(restinio::null_file_descriptor());
  if (segments.empty() || !std::all_of(segments.begin(), segments.end(), IsPlainName)) return none;
  std::filesystem::path path = platform::PathFromUtf8(root);
  const UniqueHandle root_handle(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (root_handle.get() == INVALID_HANDLE_VALUE) return none;
  const std::optional<std::wstring> root_final = FinalPath(root_handle.get());
  if (!root_final) return none;

  for (const std::string& segment : segments) path /= platform::PathFromUtf8(segment);
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  Fd file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.is_valid()) return none;
  // Device names (NUL, CON, COM1.txt) open devices, not files.
  if (::GetFileType(file.fd()) != FILE_TYPE_DISK) return none;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.fd(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return none;
  }
  const std::optional<std::wstring> final_path = FinalPath(file.fd());
  if (!final_path || !IsBeneath(*root_final, *final_path)) return none;
  // A short name (HIDDEN~1) must not reach what a dot-name hides.
  if ((*final_path)[final_path->rfind(L'\\') + 1] == L'.') return none;

  status->id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // FILETIME counts 100 ns from 1601; 11,644,473,600 s lie before 1970.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  status->modified_s = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  status->modified_ns = static_cast<std::uint32_t>(ticks % 10000000) * 100;
  return file;
}

bool ReadAt(const Fd& file, std::uint64_t offset, std::uint64_t length, std::string* out) {
  out->resize(length);
  const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (event == nullptr) return false;
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t at = offset + done;
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(at);
    overlapped.OffsetHigh = static_cast<DWORD>(at >> 32);
    overlapped.hEvent = event.get();
    const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(length - done, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file.fd(), out->data() + done, chunk, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (!::GetOverlappedResult(file.fd(), &overlapped, &n, TRUE) || n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace studio_host
