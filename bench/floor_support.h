// What the floor programs share: the file reads the server makes, with the
// same system calls, a CPU clock, and the command line.

#ifndef STUDIO_BENCH_FLOOR_SUPPORT_H_
#define STUDIO_BENCH_FLOOR_SUPPORT_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace floor_support {

// CPU seconds of the whole process, user and system.
inline double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline bool Exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

inline bool IsDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// open, fstat, read until end of file, close: what the server's reader does.
inline bool ReadWhole(const char* path, std::string* out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out->resize(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  for (;;) {
    if (used == out->size()) out->resize(out->size() + 64 * 1024);
    const ssize_t n = ::read(fd, out->data() + used, out->size() - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  out->resize(used);
  ::close(fd);
  return true;
}

[[noreturn]] inline void Die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// The value after `flag` in argv, or `fallback`.
inline std::string Flag(int argc, char** argv, const std::string& flag,
                        const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == flag) return argv[i + 1];
  }
  return fallback;
}

}  // namespace floor_support

#endif  // STUDIO_BENCH_FLOOR_SUPPORT_H_
