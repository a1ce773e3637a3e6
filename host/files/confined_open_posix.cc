// OpenBeneath on POSIX: one openat2 that refuses links where the kernel has
// it, else (or when a link is on the way) openat one entry at a time,
// realpath for links, whose targets are then opened again one entry at a
// time.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define STUDIO_HAS_OPENAT2 1
#endif

#include <cstdint>
#include <memory>

#include "host/files/confined_open.h"

namespace studio_host {
namespace {

using Fd = platform::File;

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// True when the resolved `path` is `root` or lies below it, and no name
// below the root is a dot-name but at depth `dot_at`: a link may no more
// lead to a hidden file, a lock file or a temporary than a request path may
// name one.
bool IsServableBeneath(const std::string& root, const std::string& path, std::size_t dot_at) {
  const std::size_t below = root == "/" ? 0 : root.size();
  if (root != "/" && !(path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
                       (path.size() == root.size() || path[root.size()] == '/'))) {
    return false;
  }
  std::size_t depth = 0;
  for (std::size_t at = path.find('/', below); at != std::string::npos;
       at = path.find('/', at + 1), ++depth) {
    const std::size_t end = path.find('/', at + 1);
    const std::string_view name =
        std::string_view(path).substr(at + 1, end == std::string::npos ? end : end - at - 1);
    if (!name.empty() && name[0] == '.' && !MayStartWithADot(name, depth, dot_at)) return false;
  }
  return true;
}

// Opens `path`, which lies below the resolved root `root_path`, as `flags`
// ask, walking from `root` one entry at a time without following links: a
// folder on the way swapped for a link since realpath saw it fails.
Fd OpenResolved(const Fd& root, const std::string& root_path, const std::string& path, int flags) {
  std::string_view rest = std::string_view(path).substr(std::min(path.size(), root_path.size()));
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return Fd(::openat(root.native<int>(), ".", flags));
  Fd current(::openat(root.native<int>(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  while (current.is_valid()) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    current = Fd(::openat(current.native<int>(), name.c_str(),
                          (last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC) | O_NOFOLLOW));
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  return current;
}

// Why an open failed, by its errno.
OpenFailure FailureOf(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return OpenFailure::kShort;
    case EACCES:
    case EPERM:
    case EIO:
    case ENXIO:
    case EOVERFLOW:
      return OpenFailure::kFailed;
    default:
      return OpenFailure::kMissing;
  }
}

// The file at root/segments in one call when no entry on the way is a link
// (openat2 with RESOLVE_NO_SYMLINKS): true with *out set, or with
// *error set when that open failed for a reason the walk would meet too;
// false when the walk must judge (a link, or no openat2 here).
bool OpenWithoutLinks(const std::string& root, const std::vector<std::string>& segments,
                      Fd* out, int* error) {
#if defined(STUDIO_HAS_OPENAT2) && defined(SYS_openat2)
  thread_local std::string path;
  path.assign(root);
  for (const std::string& name : segments) path.append("/").append(name);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how));
  if (fd >= 0) {
    *out = Fd(static_cast<int>(fd));
    return true;
  }
  switch (errno) {
    case ELOOP:   // a link on the way
    case ENOSYS:  // no openat2
    case EPERM:   // refused by a filter of system calls
    case EINVAL:
    case E2BIG:
    case EXDEV:
      return false;
    default:
      *error = errno;
      return true;
  }
#else
  (void)root;
  (void)segments;
  (void)out;
  (void)error;
  return false;
#endif
}

// The file at root/segments walked one entry at a time from the root
// without following links, so that an entry that is no link costs one
// openat; only links are resolved, and followed only to where a name of
// the static folder may be served. An invalid file with status->failure
// set when there is none.
Fd Walk(const std::string& root, const std::vector<std::string>& segments, FileStatus* status,
        std::size_t dot_at) {
  const auto failed = [status](Fd none) {
    status->failure = FailureOf(errno);
    return none;
  };
  Fd current(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.is_valid()) return failed(std::move(current));
  // Kept by the thread from one request to the next, so that the walk
  // allocates nothing.
  thread_local std::string current_path;
  thread_local std::string next_path;
  current_path.assign(root);
  std::optional<std::string> resolved_root;
  Fd resolved_root_fd;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& name = segments[i];
    const int flags = i + 1 == segments.size() ? O_RDONLY | O_NONBLOCK | O_CLOEXEC
                                               : O_PATH | O_DIRECTORY | O_CLOEXEC;
    next_path.assign(current_path).append("/").append(name);
    Fd next(::openat(current.native<int>(), name.c_str(), flags | O_NOFOLLOW));
    if (!next.is_valid()) {
      // A link fails with ELOOP, or ENOTDIR where a folder is asked for.
      if (errno != ELOOP && errno != ENOTDIR) return failed(std::move(next));
      struct stat link;
      if (::fstatat(current.native<int>(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(link.st_mode)) {
        return next;
      }
      if (!resolved_root) {
        resolved_root = RealPath(root);
        if (!resolved_root) return next;
        resolved_root_fd = Fd(::open(resolved_root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      }
      std::optional<std::string> target = RealPath(next_path);
      if (!target || !IsServableBeneath(*resolved_root, *target, dot_at)) return next;
      next = OpenResolved(resolved_root_fd, *resolved_root, *target, flags);
      if (!next.is_valid()) return failed(std::move(next));
      next_path.assign(*target);
    }
    current = std::move(next);
    current_path.swap(next_path);
  }
  return current;
}

}  // namespace

Fd OpenBeneath(const std::string& root, const std::vector<std::string>& segments,
               FileStatus* status, std::size_t dot_at) {
  status->failure = OpenFailure::kMissing;
  const auto failed = [status](Fd none) {
    status->failure = FailureOf(errno);
    return none;
  };
  if (segments.empty()) return Fd();
  Fd current;
  int error = 0;
  // Without a dot-name there is no ".." among the segments, and without a
  // link on the way the path stays below the root: one open, no walk.
  if (dot_at == kNoDotName && OpenWithoutLinks(root, segments, &current, &error)) {
    if (!current.is_valid()) {
      errno = error;
      return failed(std::move(current));
    }
  } else {
    current = Walk(root, segments, status, dot_at);
    if (!current.is_valid()) return current;
  }
  struct stat st;
  if (::fstat(current.native<int>(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  status->id = static_cast<std::uint64_t>(st.st_ino);
  status->size = static_cast<std::uint64_t>(st.st_size);
  status->modified_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  status->modified_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  status->failure = OpenFailure::kNone;
  return current;
}

}  // namespace studio_host
