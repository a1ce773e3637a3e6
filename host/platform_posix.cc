// The POSIX side of host/platform.h: dlopen, signals waited for by a thread
// of their own, /proc/self/exe and the RLIMIT_NOFILE limit.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "host/platform.h"

namespace studio_host::platform {
namespace {

// The signals the watcher thread takes: SIGINT and SIGTERM ask to stop,
// SIGHUP to reread the settings.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The callbacks of the live StopRequests and ReloadRequests. The watcher
// thread outlives them and runs to the end of the process, so its state is
// never destroyed.
struct StopState {
  std::mutex mutex;
  std::function<void()> on_stop;
  std::function<void()> on_reload;
};

StopState& State() {
  static StopState* const state = [] {
    auto* s = new StopState;
    std::thread([s] {
      const sigset_t set = StopSignals();
      for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) continue;
        std::lock_guard<std::mutex> lock(s->mutex);
        // A hangup never stops the host: an operator's reload must not end
        // a service, and a host that should outlive its terminal does.
        std::function<void()>& callback = signal == SIGHUP ? s->on_reload : s->on_stop;
        if (callback) callback();
      }
    }).detach();
    return s;
  }();
  return *state;
}

}  // namespace

const char kModuleFileName[] = "libstudio_service.so";

void PrepareProcess() {
  ::signal(SIGXFSZ, SIG_IGN);
  // Buffers of 1 MiB and more (request bodies, large answers) get pages of
  // their own, given back to the system when freed; otherwise the allocator
  // keeps what parallel bodies took, and the body budget would bound only
  // what is in use, not what the process holds.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Smaller blocks that a request frees stay with their arena for the next
  // one, up to this much: given back at once, the pages of a listing's
  // pieces would fault in afresh on every answer.
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  // Blocked in every thread from here on, so that only the watcher thread
  // of StopRequests takes them; until it runs they wait.
  const sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::vector<std::pair<std::string, std::string>> EnvironmentVariables() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos)
      variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return variables;
}

std::string WorkingDirectory(std::string* error) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    *error = ec.message();
    return {};
  }
  return cwd.string();
}

std::string ExecutableDir(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path().string();
}

bool CanWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

void File::Close() {
  if (native_ != -1) ::close(static_cast<int>(std::exchange(native_, -1)));
}

File OpenAndRemove(const std::string& path, std::uint64_t* size, std::string* error) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  int failure = file.is_valid() ? 0 : errno;
  struct stat st {};
  if (failure == 0 && ::fstat(file.native<int>(), &st) != 0) failure = errno;
  ::unlink(path.c_str());
  if (failure != 0) {
    *error = std::strerror(failure);
    return File();
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

std::ptrdiff_t ReadFileAt(const File& file, std::uint64_t offset, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(file.native<int>(), data, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::ptrdiff_t SendFileSome(std::intptr_t socket, const File& file, std::uint64_t offset,
                            std::size_t size, bool* would_block) {
  *would_block = false;
  for (;;) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(static_cast<int>(socket), file.native<int>(), &at, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *would_block = true;
      return 0;
    }
    return -1;
  }
}

std::size_t ConnectionRoom() {
  constexpr rlim_t kReserved = 64 + kMaxLingeringCloses;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kReserved;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // Under a small limit a quarter of it, so that the host's own descriptors
  // fit beside (the lingering closes may then find none and close at once).
  return limit.rlim_cur > 2 * kReserved ? static_cast<std::size_t>(limit.rlim_cur - kReserved)
                                        : std::max<std::size_t>(8, limit.rlim_cur / 4);
}

SocketOption PortSharingOption() { return {SOL_SOCKET, SO_REUSEPORT}; }

void* LoadModuleSymbol(const std::string& path, const char* name, std::string* error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* detail = ::dlerror();
    *error = "cannot load module: " + std::string(detail ? detail : path);
    return nullptr;
  }
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) *error = "module " + path + " has no entry point " + name;
  return symbol;
}

std::tm UtcCalendarTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::optional<std::time_t> ParseUtcTime(const std::string& text, const char* format) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), format, &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return ::timegm(&tm);
}

// The notify protocol is one datagram of text to a Unix socket; a name
// starting with '@' is in the abstract namespace.
void NotifyServiceManager(const char* state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) return;
  sockaddr_un address{};
  const std::size_t length = std::strlen(name);
  if (length >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  ::close(fd);
}

ProcessStats ReadProcessStats() {
  ProcessStats stats;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // /proc/self/stat: the fields after the command's closing parenthesis,
  // starting with the state (field 3); utime and stime are 14 and 15,
  // starttime 22, vsize 23, rss 24 (proc(5)).
  if (std::FILE* file = std::fopen("/proc/self/stat", "r")) {
    char text[1024];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    if (const char* after = std::strrchr(text, ')')) {
      unsigned long long utime = 0, stime = 0, start = 0, vsize = 0;
      long long rss = 0;
      if (std::sscanf(after + 2,
                      "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d "
                      "%*d %llu %llu %lld",
                      &utime, &stime, &start, &vsize, &rss) == 5) {
        stats.cpu_seconds = static_cast<double>(utime + stime) / ticks;
        stats.virtual_bytes = static_cast<double>(vsize);
        stats.resident_bytes = static_cast<double>(rss) * page;
        // starttime counts ticks since boot; /proc/stat's btime is the boot.
        if (std::FILE* boot = std::fopen("/proc/stat", "r")) {
          char line[256];
          while (std::fgets(line, sizeof line, boot) != nullptr) {
            unsigned long long btime = 0;
            if (std::sscanf(line, "btime %llu", &btime) == 1) {
              stats.start_time_seconds =
                  static_cast<double>(btime) + static_cast<double>(start) / ticks;
              break;
            }
          }
          std::fclose(boot);
        }
      }
    }
  }
  std::error_code ec;
  double open = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++open;
  }
  if (!ec) stats.open_descriptors = open - 1;  // less the one that lists them
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    stats.max_descriptors = static_cast<double>(limit.rlim_cur);
  }
  return stats;
}

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

StopRequests::StopRequests(std::function<void()> on_stop) {
  const sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.on_stop = std::move(on_stop);
}

StopRequests::~StopRequests() {
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.on_stop = nullptr;
}

ReloadRequests::ReloadRequests(std::function<void()> on_reload) {
  const sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.on_reload = std::move(on_reload);
}

ReloadRequests::~ReloadRequests() {
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.on_reload = nullptr;
}

}  // namespace studio_host::platform
