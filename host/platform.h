// Everything of studio-host that differs between operating systems, behind
// one interface: platform_posix.cc and platform_win.cc implement it. Paths
// and arguments cross it as UTF-8.

#ifndef STUDIO_HOST_PLATFORM_H_
#define STUDIO_HOST_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace studio_host::platform {

// The route module's file name, looked for beside the executable by default.
extern const char kModuleFileName[];

// Readies the process before any other thread starts: on POSIX a write past
// the file-size limit then fails with EFBIG, which handlers answer, instead
// of a signal killing the host, and large buffers go back to the system
// when freed.
void PrepareProcess();

// The arguments after the program name.
[[nodiscard]] std::vector<std::string> Arguments(int argc, char** argv);

// The environment's variables as (name, value), in UTF-8.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> EnvironmentVariables();

// The absolute working directory; empty, with `error` set, when unknown.
[[nodiscard]] std::string WorkingDirectory(std::string* error);

// The folder of the running executable.
[[nodiscard]] std::string ExecutableDir(const char* argv0);

// True when this process may create and remove entries in the folder at
// `path` (UTF-8), as far as permissions tell.
[[nodiscard]] bool CanWrite(const std::string& path);

// An open file, closed when it goes: a descriptor on POSIX, a HANDLE on
// Windows (both held as an integer; -1 is none).
class File {
 public:
  File() = default;
  explicit File(std::intptr_t native) : native_(native) {}
  File(File&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  [[nodiscard]] bool is_valid() const { return native_ != -1; }
  // The descriptor (POSIX) or HANDLE (Windows), as the system calls take it.
  template <typename Native = std::intptr_t>
  [[nodiscard]] Native native() const {
    if constexpr (std::is_pointer_v<Native>) {
      return reinterpret_cast<Native>(native_);
    } else {
      return static_cast<Native>(native_);
    }
  }
  void Close();

 private:
  std::intptr_t native_ = -1;
};

// Opens the file at `path` (UTF-8) for ReadFileAt and SendFileSome, sets
// `*size`, and removes its name: the file goes once the File is closed. An
// invalid File, with `error` set, when it cannot be opened; its name is
// removed then too.
[[nodiscard]] File OpenAndRemove(const std::string& path, std::uint64_t* size, std::string* error);

// Reads up to `size` bytes of `file` at `offset` into `data`; the bytes
// read, 0 at the end of the file, -1 when reading fails.
[[nodiscard]] std::ptrdiff_t ReadFileAt(const File& file, std::uint64_t offset, char* data,
                                        std::size_t size);

// Sends up to `size` bytes of `file` from `offset` on the non-blocking
// stream socket `socket` with the system's own copy (sendfile), where
// there is one (kHasSendFile). Returns the bytes sent; 0 with
// `*would_block` when the socket takes nothing now, -1 when sending fails.
inline constexpr bool kHasSendFile =
#ifdef __linux__
    true;
#else
    false;
#endif
[[nodiscard]] std::ptrdiff_t SendFileSome(std::intptr_t socket, const File& file,
                                          std::uint64_t offset, std::size_t size,
                                          bool* would_block);

// Connections closing gracefully after their answer, at most this many at
// once; they count among the host's own descriptors.
inline constexpr std::size_t kMaxLingeringCloses = 256;

// Raises the open-file limit as far as allowed and returns how many
// connections it leaves room for beside the host's own descriptors.
[[nodiscard]] std::size_t ConnectionRoom();

// The socket option (level and name) by which several listening sockets of
// the process share one port, the kernel spreading new connections among
// them: SO_REUSEPORT on POSIX. Level -1 where there is none; the host then
// serves on one event loop.
struct SocketOption {
  int level = -1;
  int name = 0;
};
[[nodiscard]] SocketOption PortSharingOption();

// Loads the shared library at `path` for the life of the process and
// returns the address of its symbol `name`; nullptr, with `error` set to one
// line that names the path, when either fails.
[[nodiscard]] void* LoadModuleSymbol(const std::string& path, const char* name, std::string* error);

// While it lives, calls `on_stop` on a thread of its own at every stop
// request: SIGINT and SIGTERM on POSIX; Ctrl-C, Ctrl-Break, the console
// closing, logoff and shutdown on Windows. One at a time, made before the
// server starts its threads.
class StopRequests {
 public:
  explicit StopRequests(std::function<void()> on_stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
};

// While it lives, calls `on_reload` on the thread of StopRequests at every
// request to reread the settings: SIGHUP on POSIX, which never stops the
// host (without a ReloadRequests it is ignored); none comes on Windows.
class ReloadRequests {
 public:
  explicit ReloadRequests(std::function<void()> on_reload);
  ~ReloadRequests();
  ReloadRequests(const ReloadRequests&) = delete;
  ReloadRequests& operator=(const ReloadRequests&) = delete;
};

// `t` as a calendar time in UTC.
[[nodiscard]] std::tm UtcCalendarTime(std::time_t t);

// `text` read whole as a UTC time in the strptime-style `format`, with
// English names; nullopt when it does not match.
[[nodiscard]] std::optional<std::time_t> ParseUtcTime(const std::string& text, const char* format);

// Tells the service manager the process's state ("READY=1",
// "STOPPING=1") over the socket named by $NOTIFY_SOCKET, as systemd's
// Type=notify expects; nothing without that variable, and nothing on
// Windows.
void NotifyServiceManager(const char* state);

// What the process uses, as the process_* metrics of Prometheus report it;
// a value the system does not tell stays negative.
struct ProcessStats {
  double cpu_seconds = -1;  // user and system time
  double resident_bytes = -1;
  double virtual_bytes = -1;
  double open_descriptors = -1;    // files, sockets (handles on Windows)
  double max_descriptors = -1;     // the soft limit
  double start_time_seconds = -1;  // since the Unix epoch
};
[[nodiscard]] ProcessStats ReadProcessStats();

// True when stderr is the journal: JOURNAL_STREAM, which systemd sets for
// a service whose output it keeps, names the device and inode of stderr.
// Always false on Windows.
[[nodiscard]] bool StderrIsJournal();

// UTF-8 text to a path and back, whatever the narrow encoding of the system.
[[nodiscard]] inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
[[nodiscard]] inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace studio_host::platform

#endif  // STUDIO_HOST_PLATFORM_H_
