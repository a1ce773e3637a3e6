#include "tests/support/links.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#endif

#include <system_error>

namespace studio_test {

#ifndef _WIN32

bool MakeLink(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, at, ec);
  } else {
    fs::create_symlink(target, at, ec);
  }
  return !ec;
}

bool IsLink(const fs::path& path) { return fs::is_symlink(path) && fs::exists(path); }

void RemoveEntry(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // removes links, never follows them
}

#else

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Wine keeps files on a Unix file system, where links are Unix links: it
// follows them, but cannot make one (CreateSymbolicLinkW reports success
// and makes nothing) and, asked to delete one, deletes what it leads to.
// There links are made and removed by Unix programs.
bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool Exists(const fs::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The final path of what `path` leads to, without the "\\?\" prefix.
std::optional<std::wstring> FinalPath(const fs::path& path) {
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring final_path(1024, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(handle, final_path.data(),
                                              static_cast<DWORD>(final_path.size()), 0);
  ::CloseHandle(handle);
  if (n == 0 || n >= final_path.size()) return std::nullopt;
  final_path.resize(n);
  if (final_path.rfind(L"\\\\?\\", 0) == 0) final_path.erase(0, 4);
  return final_path;
}

// The Unix path of `path` under Wine.
std::wstring UnixPath(const fs::path& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix_path = to_unix != nullptr ? to_unix(fs::absolute(path).c_str()) : nullptr;
  if (unix_path == nullptr) return std::wstring();
  std::wstring wide(
      static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, unix_path, -1, nullptr, 0)),
      L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, unix_path, -1, wide.data(), static_cast<int>(wide.size()));
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  wide.pop_back();  // the terminating NUL
  return wide;
}

// Runs the Unix program `program` (as a path below "/") with `args` under
// Wine, then waits at most 10 s until `done` holds: Wine hands back no
// handle to wait on for a Unix process.
template <typename Done>
bool RunUnix(const std::wstring& program, const std::vector<std::wstring>& args, Done done) {
  std::wstring command = program;
  for (const std::wstring& arg : args) command += L" \"" + arg + L"\"";
  const std::wstring exe = L"Z:" + program;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  for (int poll = 0; poll < 2000; ++poll) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

void RemoveTree(const fs::path& path) {
  std::error_code ec;
  if (IsLink(path)) {
    fs::remove(path, ec);  // RemoveDirectoryW or DeleteFileW: the link itself
    return;
  }
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(path, ec)) entries.push_back(entry.path());
    for (const fs::path& entry : entries) RemoveTree(entry);
  }
  fs::remove(path, ec);
}

}  // namespace

bool MakeLink(const fs::path& target, const fs::path& at) {
  if (UnderWine()) {
    return RunUnix(L"/bin/ln", {L"-s", UnixPath(target), UnixPath(at)}, [&] { return IsLink(at); });
  }
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (fs::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return ::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags) && IsLink(at);
}

bool IsLink(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  // Wine shows a link to a file as that file; where it leads tells.
  const fs::path absolute = fs::absolute(path).lexically_normal();
  const std::optional<std::wstring> final_path = FinalPath(absolute);
  const std::optional<std::wstring> parent = FinalPath(absolute.parent_path());
  if (!final_path || !parent) return false;
  const std::wstring expected = (fs::path(*parent) / absolute.filename()).native();
  return ::CompareStringOrdinal(final_path->data(), static_cast<int>(final_path->size()),
                                expected.data(), static_cast<int>(expected.size()),
                                TRUE) != CSTR_EQUAL;
}

void RemoveEntry(const fs::path& path) {
  if (!Exists(path)) return;
  if (UnderWine()) {
    RunUnix(L"/bin/rm", {L"-rf", UnixPath(path)}, [&] { return !Exists(path); });
  } else {
    RemoveTree(path);
  }
}

#endif

}  // namespace studio_test
