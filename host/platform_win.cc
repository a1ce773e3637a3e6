// The Windows side of host/platform.h: LoadLibraryExW, a console control
// handler, and paths through the wide-character API as UTF-16.

#define NOMINMAX
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>

#include "host/platform.h"

namespace studio_host::platform {
namespace {

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                          nullptr);
  }
  return out;
}

// Memory the system allocated with LocalAlloc for the caller.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// The system's text for `code`, on one line.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const LocalMemory<wchar_t> owned(text);
  std::string message = n > 0 ? Utf8(text, n) : "error " + std::to_string(code);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// The callback of the live StopRequests. Control handlers run on threads
// the system starts, until the end of the process, so the state is never
// destroyed.
struct StopState {
  std::mutex mutex;
  std::condition_variable released;
  std::function<void()> on_stop;
};

StopState& State() {
  static StopState* const state = new StopState;
  return *state;
}

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  StopState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (!state.on_stop) return FALSE;
  state.on_stop();
  // After these three the system ends the process as soon as the handler
  // returns: give the server a few seconds to finish first.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    state.released.wait_for(lock, std::chrono::seconds(4), [&] { return !state.on_stop; });
  }
  return TRUE;
}

}  // namespace

const char kModuleFileName[] = "studio_service.dll";

void PrepareProcess() {
  // A module that fails to load is reported on stderr, never in a dialog.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The host's and the module's lines end in LF as on every platform, and
  // a console shows their UTF-8 as such.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // The C runtime buffers stderr when it is no console; every line is to
  // show at once, as on POSIX.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  ::SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> Arguments(int, char**) {
  // The narrow argv is in the ANSI code page, which cannot hold every name.
  int argc = 0;
  const LocalMemory<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    args.push_back(Utf8(argv.get()[i], ::wcslen(argv.get()[i])));
  }
  return args;
}

std::vector<std::pair<std::string, std::string>> EnvironmentVariables() {
  std::vector<std::pair<std::string, std::string>> variables;
  wchar_t* const block = ::GetEnvironmentStringsW();
  if (block == nullptr) return variables;
  // NAME=value entries one after another, each ending in a NUL, the block in
  // another; entries of drive folders start with '='.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += ::wcslen(entry) + 1) {
    const std::string text = Utf8(entry, ::wcslen(entry));
    const std::size_t equals = text.find('=', 1);
    if (equals != std::string::npos)
      variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  ::FreeEnvironmentStringsW(block);
  return variables;
}

std::string WorkingDirectory(std::string* error) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) {
      *error = SystemMessage(::GetLastError());
      return {};
    }
    if (n < buffer.size()) return Utf8(buffer.data(), n);
    buffer.resize(n);
  }
}

std::string ExecutableDir(const char*) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return PathToUtf8(std::filesystem::path(buffer).parent_path());
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool CanWrite(const std::string& path) { return ::_waccess(PathFromUtf8(path).c_str(), 2) == 0; }

void File::Close() {
  if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, -1)));
}

File OpenAndRemove(const std::string& path, std::uint64_t* size, std::string* error) {
  const std::wstring wide = PathFromUtf8(path).wstring();
  // Overlapped, as ReadFileAt reads; the system removes the file at the
  // handle's close.
  File file(reinterpret_cast<std::intptr_t>(::CreateFileW(
      wide.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_SEQUENTIAL_SCAN,
      nullptr)));
  LARGE_INTEGER bytes{};
  // INVALID_HANDLE_VALUE is -1, which File holds as none.
  if (!file.is_valid() || !::GetFileSizeEx(file.native<HANDLE>(), &bytes)) {
    *error = SystemMessage(::GetLastError());
    file = File();  // removes it, if it was open
    ::DeleteFileW(wide.c_str());
    return file;
  }
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return file;
}

// Files are opened for overlapped reads (host/files/confined_open_win.cc),
// so a read names its offset and waits for itself.
std::ptrdiff_t ReadFileAt(const File& file, std::uint64_t offset, char* data, std::size_t size) {
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return -1;
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  overlapped.hEvent = event;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD n = 0;
  const HANDLE handle = file.native<HANDLE>();
  bool ok =
      ::ReadFile(handle, data, chunk, nullptr, &overlapped) || ::GetLastError() == ERROR_IO_PENDING;
  if (ok)
    ok = ::GetOverlappedResult(handle, &overlapped, &n, TRUE) ||
         ::GetLastError() == ERROR_HANDLE_EOF;
  ::CloseHandle(event);
  return ok ? static_cast<std::ptrdiff_t>(n) : -1;
}

std::ptrdiff_t SendFileSome(std::intptr_t, const File&, std::uint64_t, std::size_t,
                            bool* would_block) {
  *would_block = false;
  return -1;  // kHasSendFile is false: files are read and written instead
}

std::size_t ConnectionRoom() {
  // Sockets are kernel handles, not C runtime descriptors: no limit to raise.
  return SIZE_MAX;
}

SocketOption PortSharingOption() {
  // SO_REUSEADDR would let other programs take over the port, and spreads
  // nothing.
  return {};
}

void* LoadModuleSymbol(const std::string& path, const char* name, std::string* error) {
  // With an absolute path the module's own DLLs are looked for beside it.
  const std::wstring wide = std::filesystem::absolute(PathFromUtf8(path)).wstring();
  HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *error = "cannot load module: " + path + ": " + SystemMessage(::GetLastError());
    return nullptr;
  }
  void* symbol = reinterpret_cast<void*>(::GetProcAddress(module, name));
  if (symbol == nullptr) *error = "module " + path + " has no entry point " + name;
  return symbol;
}

std::tm UtcCalendarTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

std::optional<std::time_t> ParseUtcTime(const std::string& text, const char* format) {
  // No strptime here: the standard library's reader, in the classic locale.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::tm tm{};
  in >> std::get_time(&tm, format);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // Two-digit years as POSIX reads them: 69 to 99 in the 1900s, else 2000s.
  if (std::string_view(format).find("%y") != std::string_view::npos && tm.tm_year < 69) {
    tm.tm_year += 100;
  }
  const std::time_t t = ::_mkgmtime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

StopRequests::StopRequests(std::function<void()> on_stop) {
  StopState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.on_stop = std::move(on_stop);
  }
  // Ctrl-C may be turned off for a process started in a group of its own.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

StopRequests::~StopRequests() {
  StopState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.on_stop = nullptr;
    state.released.notify_all();
  }
  // Waits for a handler still running, which the line above releases.
  ::SetConsoleCtrlHandler(OnControl, FALSE);
}

// Nothing asks a Windows process to reopen its logs: a file open for
// writing there cannot be moved away by a rotation.
ReloadRequests::ReloadRequests(std::function<void()>) {}
ReloadRequests::~ReloadRequests() = default;

ProcessStats ReadProcessStats() {
  ProcessStats stats;
  const HANDLE self = ::GetCurrentProcess();
  FILETIME created, exited, kernel, user;
  if (::GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    // FILETIMEs count 100 ns; the creation time from 1601, 11644473600 s
    // before the Unix epoch.
    const auto count = [](const FILETIME& t) {
      return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                 t.dwLowDateTime) /
             1e7;
    };
    stats.cpu_seconds = count(kernel) + count(user);
    stats.start_time_seconds = count(created) - 11644473600.0;
  }
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (::K32GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                sizeof memory)) {
    stats.resident_bytes = static_cast<double>(memory.WorkingSetSize);
    // Wine tells 0 for what it does not count.
    if (memory.PrivateUsage > 0) stats.virtual_bytes = static_cast<double>(memory.PrivateUsage);
  }
  DWORD handles = 0;
  if (::GetProcessHandleCount(self, &handles) && handles > 0) stats.open_descriptors = handles;
  return stats;
}

bool StderrIsJournal() { return false; }

void NotifyServiceManager(const char*) {}  // no systemd there

}  // namespace studio_host::platform
