// The storage layer's platform seam on POSIX: files, atomic replacement,
// listings and folder locks.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define STUDIO_HAS_OPENAT2 1
#endif

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/lock_wait.h"
#include "routes/storage/platform.h"
#include "routes/storage/temp_names.h"
#include "routes/storage/unique_fd.h"

namespace studio::storage {
namespace {

std::string Errno(int err) { return std::strerror(err); }

// A failed call with its errno: kNotFound when nothing is there.
Status FromErrno(int err, std::string message) {
  if (err == ENOENT || err == ENOTDIR) return Status::NotFound(std::move(message));
  return Status::IoError(std::move(message));
}

Status ErrnoStatus(const fs::path& path, int err) {
  return FromErrno(err, PathError(path, Errno(err)));
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IoError(Errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status();
}

// An OFD write lock on the whole of the file open for writing as `fd`:
// true when taken, false when another open file description holds one.
// OFD locks belong to the open file description, so two threads with a
// descriptor each exclude each other as two processes do, and FUSE and NFS
// clients carry them to the server; NFS takes a write lock only on a
// descriptor open for writing. Never a blocking request: a FUSE server may
// leave one unanswered, and the thread, even a killed process, then hangs
// in the kernel for good.
Result<bool> TryWriteLock(int fd) {
  for (;;) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    return Status::IoError(Errno(errno));
  }
}

// Creates a new temporary file beside the target and locks it, so that a
// cleanup run by another writer, on this machine or another, knows it is
// alive. Retries with a new name when the name is taken, or when a cleanup
// holds its test lock on the new file or removed it before the lock was
// held: that cleanup removes the file.
Result<UniqueFd> CreateTemp(const fs::path& dir, const std::string& prefix, mode_t mode,
                            fs::path* temp_path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    *temp_path = dir / NewTempName(prefix);
    UniqueFd fd(
        ::open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid()) {
      if (errno == EEXIST || errno == EINTR) continue;
      return FromErrno(errno, Errno(errno));
    }
    // Only a cleanup's test lock can be in the way.
    Result<bool> locked = TryWriteLock(fd.get());
    if (!locked.ok()) return locked.status();
    if (!*locked) continue;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Status::IoError(Errno(errno));
    if (st.st_nlink > 0) return fd;
  }
  return Status::IoError("cannot create a temporary file");
}

// Removes temporary files of `prefix` (of any target when it is empty) in
// the folder `dir_fd` whose writer is gone: a live writer holds the lock on its file, so one whose
// lock can be taken is left over from a crash. The test lock is taken as the writer takes its own,
// on a descriptor open for writing.
void RemoveStaleTemps(const UniqueFd& dir_fd, const std::string& prefix) {
  DIR* listing = ::fdopendir(::dup(dir_fd.get()));
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (prefix.empty() ? LooksLikeTempName(name) : IsTempName(name, prefix))
      stale.emplace_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : stale) {
    UniqueFd fd(
        ::openat(dir_fd.get(), name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) continue;
    struct stat by_fd, by_name;
    Result<bool> stale = TryWriteLock(fd.get());
    if (!stale.ok() || !*stale) continue;  // its writer is alive
    if (::fstat(fd.get(), &by_fd) != 0 || !S_ISREG(by_fd.st_mode)) continue;
    if (::fstatat(dir_fd.get(), name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev) {
      ::unlinkat(dir_fd.get(), name.c_str(), 0);
    }
  }
}

}  // namespace

const json::LineEnd kDocumentLineEnd = json::LineEnd::kLf;

// Every name that is one path component is a name the file system takes,
// up to the 255 bytes that a file name can hold.
bool IsUsableName(std::string_view name) { return name.size() <= kMaxNameBytes; }

Result<fs::path> ResolveExisting(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return Status::IoError(PathError(path, ec.message()));
  return resolved;
}

std::optional<fs::file_type> PlainEntryType(const fs::path& entry) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(entry, ec);
  if (status.type() == fs::file_type::none || fs::is_symlink(status)) return std::nullopt;
  return status.type();
}

bool IsBeneath(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

bool Exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// How a path is opened.
enum class Links { kFollow, kRefuse };

// open(2), or with kRefuse an open that fails with ELOOP when any component
// of `path` is a link (openat2 with RESOLVE_NO_SYMLINKS). A kernel without
// openat2 refuses every path so, and its callers take their careful way.
int OpenPath(const fs::path& path, int flags, Links links) {
  if (links == Links::kFollow) return ::open(path.c_str(), flags);
  // A ".." could lead out of the folder the path names; that is the
  // careful way's to judge.
  if (std::find(path.begin(), path.end(), fs::path("..")) != path.end()) {
    errno = ELOOP;
    return -1;
  }
#if defined(STUDIO_HAS_OPENAT2) && defined(SYS_openat2)
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how));
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
  errno = ELOOP;
  return -1;
}

// How a file opened for reading was read: errno of the failed call, or
// one of these.
constexpr int kReadWhole = 0;
constexpr int kNotRegular = -1;

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileVersion VersionOf(const struct stat& st) {
  return FileVersion{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), Nanoseconds(st.st_mtim),
                     Nanoseconds(st.st_ctim)};
}

// The version of the file whose status is `st`, in `*version`: true when
// it is `known`.
bool IsKnownVersion(const struct stat& st, const std::optional<FileVersion>& known,
                    FileVersion* version) {
  *version = VersionOf(st);
  return known && *known == *version;
}

// Reads the file open as `fd` into `*content`, replacing what it held (its
// capacity is reused, so that a buffer read into again and again is filled
// with zeros only where it grows). With `version`, gives the file's version
// and, when it is `known`, reads nothing and sets `*unchanged`.
int ReadOpened(int fd, std::string* content, FileVersion* version = nullptr,
               const std::optional<FileVersion>& known = std::nullopt, bool* unchanged = nullptr) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegular;
  if (version != nullptr && IsKnownVersion(st, known, version)) {
    content->clear();
    *unchanged = true;
    return kReadWhole;
  }
  // The file as it was when opened: documents are replaced by renaming, so
  // an open file keeps its size. A size of 0 (which some special files
  // report) is read to the end instead.
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  content->resize(size > 0 ? size : 64 * 1024);
  std::size_t used = 0;
  while (size == 0 || used < size) {
    if (used == content->size()) content->resize(content->size() * 2);
    const ssize_t n = ::read(fd, content->data() + used, content->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  content->resize(used);
  return kReadWhole;
}

// ReadFile's one attempt; `err` receives the errno of a failed call. With
// `read->version` asked for, as ReadOpened.
Status ReadOnce(const fs::path& path, Links links, int* err, VersionedText* read, bool versioned,
                const std::optional<FileVersion>& known) {
  // O_NONBLOCK keeps a FIFO in the library from blocking the open.
  UniqueFd fd(OpenPath(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, links));
  if (!fd.valid()) {
    *err = errno;
    return ErrnoStatus(path, *err);
  }
  const int result = ReadOpened(fd.get(), &read->bytes, versioned ? &read->version : nullptr, known,
                                &read->unchanged);
  if (result == kNotRegular) return Status::IoError(PathError(path, "not a regular file"));
  if (result == EISDIR) return Status::IoError(PathError(path, Errno(EISDIR)));
  if (result != kReadWhole) {
    *err = result;
    return ErrnoStatus(path, result);
  }
  return Status();
}

// On NFS a document that another machine renamed a new one over is gone
// from under the open descriptor (ESTALE); the path leads to the new one.
// Path lookups themselves are retried by the kernel.
Status ReadRetried(const fs::path& path, Links links, int* err, VersionedText* read,
                   bool versioned = false, const std::optional<FileVersion>& known = {}) {
  Status status = ReadOnce(path, links, err, read, versioned, known);
  if (status.ok() || *err != ESTALE) return status;
  return ReadOnce(path, links, err, read, versioned, known);
}

}  // namespace

Result<std::string> ReadFile(const fs::path& path) {
  int err = 0;
  VersionedText read;
  if (Status status = ReadRetried(path, Links::kFollow, &err, &read); !status.ok()) return status;
  return std::move(read.bytes);
}

Result<std::optional<VersionedText>> ReadVersionWithoutLinks(
    const fs::path& path, const std::optional<FileVersion>& known) {
  int err = 0;
  VersionedText read;
  Status status = ReadRetried(path, Links::kRefuse, &err, &read, /*versioned=*/true, known);
  if (status.ok()) return std::optional<VersionedText>(std::move(read));
  if (status.code() == StatusCode::kNotFound) return status;
  return std::optional<VersionedText>();
}

Result<std::optional<std::string>> ReadFileWithoutLinks(const fs::path& path) {
  Result<std::optional<VersionedText>> read = ReadVersionWithoutLinks(path);
  if (!read.ok()) return read.status();
  if (!*read) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*read)->bytes));
}

namespace {

// The file a write replaces: its status when it is a regular file. A file
// that is replaced must be one this process may write, as writing it in
// place would ask (renaming over it asks only the folder).
struct Replaced {
  bool replacing = false;
  struct stat st = {};
};
Result<Replaced> LookAtReplaced(const fs::path& path) {
  Replaced replaced;
  replaced.replacing = ::stat(path.c_str(), &replaced.st) == 0 && S_ISREG(replaced.st.st_mode);
  if (replaced.replacing && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return ErrnoStatus(path, errno);
  }
  return replaced;
}

// Writes `bytes` to the new file `fd`, gives it the mode and, where
// allowed, the owner of the file it replaces, and flushes it to disk. Until
// then the file is the owner's alone; a new file gets 0666 less the umask.
Status FillTemp(int fd, std::string_view bytes, const Replaced& replaced) {
  Status written = WriteAll(fd, bytes);
  if (written.ok() && replaced.replacing) {
    // Only a privileged writer can give the file back to another owner;
    // anyone else keeps it, as writing in place would not.
    if (::fchown(fd, replaced.st.st_uid, replaced.st.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), replaced.st.st_gid) != 0) {
      // Not even the group: the file stays the writer's own.
    }
    if (::fchmod(fd, replaced.st.st_mode & 07777) != 0) written = Status::IoError(Errno(errno));
  }
  if (written.ok() && ::fsync(fd) != 0) written = Status::IoError(Errno(errno));
  return written;
}

mode_t TempMode(const Replaced& replaced) { return replaced.replacing ? 0600 : 0666; }

}  // namespace

Result<HeldTemp> HeldTemp::Write(const fs::path& target, std::string_view bytes) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Result<Replaced> replaced = LookAtReplaced(target);
  if (!replaced.ok()) return replaced.status();
  fs::path temp_path;
  Result<UniqueFd> temp =
      CreateTemp(dir, TempPrefix(target.filename().string()), TempMode(*replaced), &temp_path);
  if (!temp.ok()) return Status(temp.code(), PathError(target, temp.message()));
  if (Status written = FillTemp(temp->get(), bytes, *replaced); !written.ok()) {
    ::unlink(temp_path.c_str());
    return Status::IoError(PathError(target, written.message()));
  }
  return HeldTemp(std::move(temp_path), temp->release());
}

void HeldTemp::Release() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

void HeldTemp::Drop() {
  if (native_ < 0) return;
  ::unlink(path_.c_str());
  Release();
}

Status WriteFileAtomic(const fs::path& path, std::string_view bytes) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (Status reserved = CheckNotReserved(path); !reserved.ok()) return reserved;
  Result<HeldTemp> temp = HeldTemp::Write(path, bytes);
  if (!temp.ok()) return temp.status();
  if (::rename(temp->path().c_str(), path.c_str()) != 0) {
    return Status::IoError(PathError(path, Errno(errno)));  // the temporary goes
  }
  // Make the rename itself durable.
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  temp->Release();
  if (!dir_fd.valid()) return Status();
  ::fsync(dir_fd.get());
  RemoveStaleTemps(dir_fd, TempPrefix(path.filename().string()));
  return Status();
}

Status WriteStagedFile(const fs::path& temp, const fs::path& target, std::string_view bytes) {
  Result<Replaced> replaced = LookAtReplaced(target);
  if (!replaced.ok()) return replaced.status();
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     TempMode(*replaced)));
  if (!fd.valid()) {
    const int err = errno;
    if (err == EEXIST) return Status::AlreadyExists(PathError(temp, Errno(err)));
    return ErrnoStatus(target, err);
  }
  // Held until closed, so that cleanups of WriteFileAtomic know it alive.
  (void)TryWriteLock(fd.get());
  Status written = FillTemp(fd.get(), bytes, *replaced);
  if (written.ok() && ::close(fd.release()) != 0) written = Status::IoError(Errno(errno));
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return Status::IoError(PathError(target, written.message()));
  }
  return Status();
}

Status RenameOver(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoStatus(to, errno);
  return Status();
}

Result<bool> MoveFolder(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == EXDEV) return false;
  return ErrnoStatus(to, errno);
}

Status LinkFile(const fs::path& existing, const fs::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return ErrnoStatus(link, errno);
  return Status();
}

Status SyncFolder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return ErrnoStatus(dir, errno);
  // Some file systems cannot sync a folder; their renames are as durable
  // as they get.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return ErrnoStatus(dir, errno);
  }
  return Status();
}

Status RemoveFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoStatus(path, errno);
  return Status();
}

Status CreatePrivateFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.valid()) return Status();
  const int err = errno;
  if (err == EEXIST) return Status::AlreadyExists(PathError(path, Errno(err)));
  return ErrnoStatus(path, err);
}

Status RemoveEmptyFolder(const fs::path& dir) {
  if (::rmdir(dir.c_str()) != 0) return ErrnoStatus(dir, errno);
  return Status();
}

void RemoveAbandonedTemps(const fs::path& dir) {
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return;
  DIR* listing = ::fdopendir(::dup(dir_fd.get()));
  if (listing == nullptr) return;
  std::vector<std::string> folders;
  bool files = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!LooksLikeTempName(name)) continue;
    struct stat st;
    if (::fstatat(dir_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.emplace_back(name);
    } else {
      files = true;
    }
  }
  ::closedir(listing);
  // The cleanup of atomic writes tests each file's writer.
  if (files) RemoveStaleTemps(dir_fd, "");
  for (const std::string& name : folders) {
    std::error_code ec;
    fs::remove_all(dir / name, ec);
  }
}

void RemoveLeftoverTemps(const fs::path& dir) {
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.valid()) RemoveStaleTemps(dir_fd, "");
}

Result<AppendFile> AppendFile::Create(const fs::path& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST) return Status::AlreadyExists(PathError(path, Errno(err)));
    return ErrnoStatus(path, err);
  }
  return AppendFile(path, fd);
}

Status AppendFile::Append(std::string_view bytes) {
  Status written = WriteAll(static_cast<int>(native_), bytes);
  if (!written.ok()) return Status::IoError(PathError(path_, written.message()));
  return Status();
}

Status AppendFile::Sync() {
  if (::fsync(static_cast<int>(native_)) != 0) return ErrnoStatus(path_, errno);
  return Status();
}

void AppendFile::Close() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

namespace {

// The names in the folder open as `fd`, which it closes.
Result<std::vector<std::string>> ListOpened(int fd, const fs::path& path) {
#if defined(__linux__)
  // Read straight from the descriptor: fdopendir's checks of it would cost
  // three more system calls per listing.
  const UniqueFd folder(fd);
  std::vector<std::string> names;
  names.reserve(64);
  alignas(dirent64) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::getdents64(folder.get(), buffer, sizeof buffer);
    if (n < 0) return ErrnoStatus(path, errno);
    if (n == 0) return names;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
      at += entry->d_reclen;
    }
  }
#else
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(fd);
    return ErrnoStatus(path, err);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(listing);
  if (err != 0) return ErrnoStatus(path, err);
  return names;
#endif
}

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

Result<std::vector<std::string>> ListDirectory(const fs::path& path) {
  const int fd = OpenPath(path, kListFlags, Links::kFollow);
  if (fd < 0) return ErrnoStatus(path, errno);
  return ListOpened(fd, path);
}

Result<std::optional<VersionedNames>> ListVersionWithoutLinks(
    const fs::path& path, const std::optional<FileVersion>& known) {
  UniqueFd fd(OpenPath(path, kListFlags, Links::kRefuse));
  if (!fd.valid()) {
    // ENOTDIR may be the folder itself, which is the careful way's to name.
    if (errno == ENOENT) return ErrnoStatus(path, errno);
    return std::optional<VersionedNames>();
  }
  // The version of the folder that is listed, taken before its names: an
  // entry changed meanwhile gives the folder a later version.
  VersionedNames listed;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::optional<VersionedNames>();
  if (IsKnownVersion(st, known, &listed.version)) {
    listed.unchanged = true;
    return std::optional<VersionedNames>(std::move(listed));
  }
  Result<std::vector<std::string>> names = ListOpened(fd.release(), path);
  if (!names.ok()) return std::optional<VersionedNames>();
  listed.names = std::move(*names);
  return std::optional<VersionedNames>(std::move(listed));
}

Result<std::optional<std::vector<std::string>>> ListDirectoryWithoutLinks(const fs::path& path) {
  Result<std::optional<VersionedNames>> listed = ListVersionWithoutLinks(path);
  if (!listed.ok()) return listed.status();
  if (!*listed) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::move((*listed)->names));
}

std::optional<FolderReader> FolderReader::Open(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), kListFlags);
  if (fd < 0) return std::nullopt;
  return FolderReader(fd);
}

Result<bool> FolderReader::Read(const std::string& relative, std::string* bytes) const {
#if defined(STUDIO_HAS_OPENAT2) && defined(SYS_openat2)
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const UniqueFd fd(static_cast<int>(
      ::syscall(SYS_openat2, static_cast<int>(native_), relative.c_str(), &how, sizeof(how))));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::NotFound(relative);
    return false;
  }
  return ReadOpened(fd.get(), bytes) == kReadWhole;
#else
  (void)relative;
  (void)bytes;
  return false;
#endif
}

bool FolderReader::MayHold(const std::string& relative) const {
  struct stat st;
  if (::fstatat(static_cast<int>(native_), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  return errno != ENOENT && errno != ENOTDIR;
}

void FolderReader::Close() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

// Folder locks: an OFD write lock on the folder's lock file.
Result<DirectoryLock> DirectoryLock::Acquire(const fs::path& dir, std::chrono::milliseconds timeout,
                                             std::chrono::steady_clock::time_point since) {
  const fs::path path = dir / kLockFileName;
  // Never through a link, and never blocked by a FIFO of that name. EEXIST,
  // which an open without O_EXCL can meet only when another machine is
  // creating the file, is tried again.
  UniqueFd fd;
  int err = 0;
  for (int attempt = 0; attempt < kRacedCreateAttempts; ++attempt) {
    fd = UniqueFd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (fd.valid()) break;
    err = errno;
    if (err != EEXIST && err != EINTR) break;
    std::this_thread::sleep_for(kRacedCreatePause);
  }
  // With O_CREAT, ENOENT means that the folder is missing.
  if (!fd.valid()) return ErrnoStatus(err == ENOENT ? dir : path, err);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrnoStatus(path, errno);
  if (!S_ISREG(st.st_mode)) return Status::IoError(PathError(path, "not a regular file"));
  Status held = WaitForLock(dir, timeout, since, [&]() -> Result<bool> {
    Result<bool> locked = TryWriteLock(fd.get());
    if (!locked.ok()) return Status::IoError(PathError(path, locked.message()));
    return locked;
  });
  if (!held.ok()) return held;
  return DirectoryLock(fd.release());
}

bool DirectoryLock::HoldsLockFileOf(const fs::path& dir) const {
  struct stat held, named;
  return native_ >= 0 && ::fstat(static_cast<int>(native_), &held) == 0 &&
         ::lstat((dir / kLockFileName).c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

void DirectoryLock::Release() {
  if (native_ >= 0) ::close(static_cast<int>(native_));  // drops the lock
  native_ = -1;
}

}  // namespace studio::storage
