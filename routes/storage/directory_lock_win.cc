// Windows directory locks: a named mutex per directory. Byte-range locks
// need a file to lock, and the library gains no file for locking; the
// mutex's name comes from the directory's final path, so every process that
// reaches the folder, by whatever path, meets the same mutex. A holder that
// dies abandons the mutex, and the next waiter gets it.

#include <windows.h>

#include <cstdint>
#include <string>

#include "routes/storage/directory_lock.h"
#include "routes/storage/files.h"

namespace studio::storage {
namespace {

std::uint64_t Fnv1a(const std::wstring& text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (wchar_t c : text) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

Result<DirectoryLock> DirectoryLock::Acquire(const std::filesystem::path& dir) {
  HANDLE folder =
      ::CreateFileW(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    return Status::IoError(PathError(dir, "No such file or directory"));
  std::wstring final_path(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(
      folder, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
  BY_HANDLE_FILE_INFORMATION info;
  const bool is_directory = ::GetFileInformationByHandle(folder, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(folder);
  if (!is_directory) return Status::IoError(PathError(dir, "Not a directory"));
  if (n == 0 || n >= final_path.size())
    return Status::IoError(PathError(dir, "cannot resolve the folder's path"));
  final_path.resize(n);
  ::CharLowerBuffW(final_path.data(), n);  // file names compare without case

  wchar_t name[64];
  ::swprintf(name, 64, L"Local\\studio-directory-lock-%016llx",
             static_cast<unsigned long long>(Fnv1a(final_path)));
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return Status::IoError(PathError(dir, "cannot create its lock"));
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return Status::IoError(PathError(dir, "cannot take its lock"));
  }
  return DirectoryLock(reinterpret_cast<std::intptr_t>(mutex));
}

void DirectoryLock::Release() {
  if (native_ != -1) {
    HANDLE mutex = reinterpret_cast<HANDLE>(native_);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
  }
  native_ = -1;
}

}  // namespace studio::storage
