// The storage layer's platform seam: everything that differs between POSIX
// and Windows, declared once here and implemented in platform_posix.cc and
// platform_win.cc. Every failure comes back as a Status whose message names
// the path and the reason.

#ifndef STUDIO_ROUTES_STORAGE_PLATFORM_H_
#define STUDIO_ROUTES_STORAGE_PLATFORM_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/json/writer.h"
#include "studio/status.h"

namespace studio::storage {

namespace fs = std::filesystem;

// The line end documents are stored with: CR LF on Windows, LF elsewhere.
extern const json::LineEnd kDocumentLineEnd;

// True when the file system stores a one-component `name` as the name it
// is: on POSIX when it fits in 255 bytes; on Windows in 255 UTF-16 units,
// when it is not a device name (CON, NUL, COM1, ...), holds no ':' nor the
// other characters Windows forbids, and does not end in a dot or a space.
bool IsUsableName(std::string_view name);

// `path` made absolute with ".." applied, every link in the longest part
// of it that exists resolved, and the missing rest appended as named. On
// Windows the system resolves it (symbolic links and junctions alike), and
// the part that exists takes the case the disk gives it.
Result<fs::path> ResolveExisting(const fs::path& path);

// The type of `entry` when it is surely no link, from one look at it, so
// that listings stay cheap: not_found when nothing is there. nullopt when
// it is a symbolic link, a junction or another redirection, may be one, or
// cannot be examined: callers then resolve it in full.
std::optional<fs::file_type> PlainEntryType(const fs::path& entry);

// True when `path` is `root` or lies below it, both from ResolveExisting.
// Names compare as the file system compares them: exactly on POSIX,
// without case on Windows. Paths on different drives count as outside.
bool IsBeneath(const fs::path& root, const fs::path& path);

// True when something exists at `path`, following links. A broken link, or
// a path that cannot be examined, counts as nothing.
bool Exists(const fs::path& path);
// True when `path` is a directory or a link to one.
bool IsDirectory(const fs::path& path);

// The whole content of a file. A read that meets a file replaced on
// another machine (ESTALE) starts once more from the path.
Result<std::string> ReadFile(const fs::path& path);

// ReadFile and ListDirectory the quick way, for paths that a caller would
// otherwise resolve below their root first: with no look beforehand, and
// only where no component of `path` is a link, so that what is opened lies
// where the path says. kNotFound when nothing is there (for a file, also
// when a folder on the way is none). nullopt when the quick way cannot
// tell: a link on the way, a
// system without the means, or any other failure, which the caller's
// careful way then meets and names.
Result<std::optional<std::string>> ReadFileWithoutLinks(const fs::path& path);
Result<std::optional<std::vector<std::string>>> ListDirectoryWithoutLinks(const fs::path& path);

// What tells one state of a file from another without reading it, from the
// look at the open file that a read takes anyway: its device and file
// number, its size, and the times its bytes and the file itself last
// changed (the system sets the second to its clock on every change; no
// caller can set it). A file renamed over it is another file; one written
// in place has a later change time.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// A file read by ReadVersionWithoutLinks.
struct VersionedText {
  FileVersion version;
  bool unchanged = false;  // the version was the one known: `bytes` not read
  std::string bytes;
};

// ReadFileWithoutLinks with the version of the file it opened; when that is
// `known`, its bytes are not read. nullopt where the quick way cannot tell,
// as for ReadFileWithoutLinks (always on Windows).
Result<std::optional<VersionedText>> ReadVersionWithoutLinks(
    const fs::path& path, const std::optional<FileVersion>& known = std::nullopt);

// The names of a folder listed by ListVersionWithoutLinks.
struct VersionedNames {
  FileVersion version;
  bool unchanged = false;  // the version was the one known: `names` not listed
  std::vector<std::string> names;
};

// ListDirectoryWithoutLinks with the version of the folder it opened, taken
// from the open folder before it is listed; when that is `known`, nothing
// is listed. A folder's change time moves whenever an entry is added,
// removed or renamed in it. nullopt as for ListDirectoryWithoutLinks.
Result<std::optional<VersionedNames>> ListVersionWithoutLinks(
    const fs::path& path, const std::optional<FileVersion>& known = std::nullopt);

// A folder whose files are read the quick way, by names below it: with no
// look beforehand and only where no component of the name is a link, as
// ReadFileWithoutLinks reads paths, and with the lookup starting at the
// folder. Made for listings that read a file in each of many subfolders.
class FolderReader {
 public:
  // nullopt where there is no quick way (Windows) or the folder cannot be
  // opened: callers then read the careful way.
  static std::optional<FolderReader> Open(const fs::path& dir);

  // Reads the file `relative` below the folder ("/" between its names,
  // none of them "..") into `*bytes`, whose capacity is kept for the next
  // read: true once read; false when the quick way cannot tell (a link on
  // the way, a system without the means, any other failure), which the
  // careful way then meets and names; kNotFound when nothing is there.
  Result<bool> Read(const std::string& relative, std::string* bytes) const;

  // False when surely nothing is at `relative` below the folder (named as
  // for Read; a link at its end counts as something); true when something
  // may be.
  bool MayHold(const std::string& relative) const;

  FolderReader(FolderReader&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  FolderReader& operator=(FolderReader&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader() { Close(); }

 private:
  explicit FolderReader(std::intptr_t native) : native_(native) {}
  void Close();

  std::intptr_t native_ = -1;  // the folder's descriptor on POSIX
};

// Replaces the file at `path` with `bytes` all at once: the bytes go to a
// temporary sibling that is flushed to disk and then renamed over `path`;
// on Windows, where an open file cannot be replaced, after its readers
// close it, waiting at most kReplaceWait.
// On failure the old file stays whole and the temporary file is removed.
// Temporary files that a crashed writer left behind for the same `path` are
// removed after a successful write. No folder is created. Names of the
// temporary form (".x.tmp-" and 16 hex digits) and the lock file's name are
// refused. A file that is replaced keeps its mode, and its owner where the
// process may give it (on Windows its attributes); one that the process may
// not write is refused as writing it in place would be ("Permission
// denied") and stays untouched.
Status WriteFileAtomic(const fs::path& path, std::string_view bytes);
inline constexpr std::chrono::milliseconds kReplaceWait{2000};

// The steps of a journal's writes (journal.h), each one system call or
// two, which the journal orders. Failure messages name the path.

// Creates `temp` (kAlreadyExists when something is there), writes `bytes`
// to it, flushes them to disk and closes it. When `target`, the file it is
// to replace, exists, the new file takes its mode and, where the process
// may give it, its owner (on Windows its attributes), and a target that the
// process may not write is refused as writing it in place would be
// ("Permission denied"). On failure nothing is left at `temp`.
Status WriteStagedFile(const fs::path& temp, const fs::path& target, std::string_view bytes);

// A new file of the temporary form beside `target`, written whole, flushed
// to disk and held open until it is renamed into place or dropped: the
// cleanups of leftovers (WriteFileAtomic's, RemoveAbandonedTemps) know its
// writer alive as long as it is held. It takes the mode and owner of
// `target` (on Windows its attributes) as WriteStagedFile does, and is
// removed on destruction unless released.
class HeldTemp {
 public:
  static Result<HeldTemp> Write(const fs::path& target, std::string_view bytes);

  HeldTemp(HeldTemp&& other) noexcept
      : path_(std::move(other.path_)), native_(std::exchange(other.native_, -1)) {}
  HeldTemp& operator=(HeldTemp&& other) noexcept {
    if (this != &other) {
      Drop();
      path_ = std::move(other.path_);
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  HeldTemp(const HeldTemp&) = delete;
  HeldTemp& operator=(const HeldTemp&) = delete;
  ~HeldTemp() { Drop(); }

  const fs::path& path() const { return path_; }
  // After the file was renamed into place: closes it and leaves it be.
  void Release();

 private:
  HeldTemp(fs::path path, std::intptr_t native) : path_(std::move(path)), native_(native) {}
  void Drop();  // closes and removes it, unless released

  fs::path path_;
  std::intptr_t native_ = -1;  // descriptor or handle; -1 once released
};

// Renames the file `from` over `to`, replacing a file there at once; on
// Windows written through, and tried again while readers hold `to` open,
// for at most kReplaceWait.
Status RenameOver(const fs::path& from, const fs::path& to);

// Renames the folder `from` to `to`, where nothing is. False, with nothing
// moved, when the two lie on different volumes.
Result<bool> MoveFolder(const fs::path& from, const fs::path& to);

// Makes `link` a second name of the file `existing` (a hard link). Fails
// where the file system has none, or across volumes.
Status LinkFile(const fs::path& existing, const fs::path& link);

// Makes the names of `dir`'s entries durable (fsync of the folder); nothing
// on Windows, whose renames are written through.
Status SyncFolder(const fs::path& dir);

// Removes the file (or link) `path`; a missing one is no failure.
Status RemoveFile(const fs::path& path);

// Makes a new empty file at `path` that only its owner may read or write
// (on Windows, as its folder's rights allow); kAlreadyExists when
// something is there, a link included.
Status CreatePrivateFile(const fs::path& path);

// Removes the folder `dir` when it is empty; fails when it holds anything.
Status RemoveEmptyFolder(const fs::path& dir);

// Removes what crashed writers left in `dir`: files of the temporary form
// whose writer is gone (as WriteFileAtomic's cleanup tells), and folders of
// that form with all they hold. Only the holder of the folder's lock, the
// one writer that makes such folders there, calls it.
void RemoveAbandonedTemps(const fs::path& dir);

// Removes the temporary files in `dir` whose writer is gone (a crash's
// leftovers), as WriteFileAtomic does for its document after each write.
// Safe without the folder's lock: a live writer holds its temporary.
void RemoveLeftoverTemps(const fs::path& dir);

// A file written by appending, for journals: created new, never through a
// link, flushed to disk on Sync, closed on destruction.
class AppendFile {
 public:
  // kAlreadyExists when something is at `path`.
  static Result<AppendFile> Create(const fs::path& path);

  AppendFile(AppendFile&& other) noexcept
      : path_(std::move(other.path_)), native_(std::exchange(other.native_, -1)) {}
  AppendFile& operator=(AppendFile&& other) noexcept {
    if (this != &other) {
      Close();
      path_ = std::move(other.path_);
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { Close(); }

  Status Append(std::string_view bytes);
  Status Sync();
  void Close();

 private:
  AppendFile(fs::path path, std::intptr_t native) : path_(std::move(path)), native_(native) {}

  fs::path path_;
  std::intptr_t native_ = -1;  // descriptor or handle; -1 when closed
};

// Names of all entries of a directory, hidden ones included, in the order
// the file system gives them.
Result<std::vector<std::string>> ListDirectory(const fs::path& path);

// An exclusive lock on a directory that holds across threads, processes
// and machines sharing the folder: a byte-range lock on the folder's lock
// file (kLockFileName), opened read-write, which distributed file systems
// carry to their server (a lock on the folder itself excludes only the
// processes of one mount there). The lock file is made on first use and
// never removed, as removing it would race with a waiter. The operating
// system drops the lock when its holder dies.
class DirectoryLock {
 public:
  // Waits for the lock on `dir` until `timeout` has passed since `since`
  // (by default now; earlier for a writer that has waited in a queue of
  // its own already): kUnavailable when another writer held it all that
  // time.
  static Result<DirectoryLock> Acquire(
      const fs::path& dir, std::chrono::milliseconds timeout,
      std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now());

  // True while the file this lock holds is still the lock file at `dir`'s
  // path: false once a writer that made the folder removed it again (see
  // WriteLock in journal.h), and a waiter then holds the lock of nothing.
  bool HoldsLockFileOf(const fs::path& dir) const;

  DirectoryLock(DirectoryLock&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  DirectoryLock& operator=(DirectoryLock&& other) noexcept {
    if (this != &other) {
      Release();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() { Release(); }

 private:
  explicit DirectoryLock(std::intptr_t native) : native_(native) {}
  void Release();

  // The lock file's descriptor on POSIX, its handle on Windows; -1 when
  // moved from.
  std::intptr_t native_ = -1;
};

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_PLATFORM_H_
