/*
 * Runs atomic file replacement, whole-file reads, name checks, path resolution, the folder lock
 * and the link-free reads against real files in a temporary folder. The write tests look at the
 * folder's listing as well as at the bytes, because a temporary file left behind shows only there.
 * The lock tests let threads and a forked child add to one counter file, so that a lost update
 * shows in the final sum. What depends on modes, owners, fifos or record locks is built for POSIX
 * systems, and what depends on open files or letter case for Windows.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/platform.h"
#include "tests/support/links.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/unprivileged.h"
#endif

namespace {

using studio::StatusCode;
using studio_test::IsOk;
using studio_test::StatusIs;

namespace fs = std::filesystem;
using studio::storage::DirectoryLock;
using studio::storage::ResolveBeneath;
using studio::storage::ResolveEntry;
using studio::storage::WriteFileAtomic;
using studio_test::MakeLink;
using studio_test::NativePath;
using studio_test::ReadFile;
using studio_test::ScopedCwd;
using studio_test::TempDir;
using studio_test::WriteFile;

// Sorted because a directory iterator gives no fixed order. Names with a leading dot are included,
// so temporaries and the lock file show up in the comparisons.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
TEST(AtomicWriteTest, ReplacesWholeFileWithOrdinaryPermissions) {
  TempDir dir;
  const fs::path target = dir / "doc.json";
  // Longer than its replacement, so a write over the old bytes that did not cut the file would
  // leave a tail to see.
  WriteFile(target, "old content that is longer");
  // The mask belongs to the whole process, so the old one is kept to be put back.
  const mode_t old_mask = ::umask(022);
  ASSERT_THAT(WriteFileAtomic(target, "new"), IsOk());
  ::umask(old_mask);
  EXPECT_EQ(ReadFile(target), "new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // st_mode also carries the file's type; the mask leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"doc.json"});
}
#endif

#ifndef _WIN32
// Keeps the set-id and sticky bits too, so a replacement that gained one would not compare equal.
// The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value.
mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A replacement neither widens nor narrows who may read the file, and a
// file the writer may not write is refused as writing it in place would be,
// although its folder would let it be renamed over.
TEST(AtomicWriteTest, ReplacementsKeepTheModeAndRespectReadOnlyFiles) {
  TempDir dir;
  // Lets the unprivileged user below create and rename files here, so that a refusal can come only
  // from the mode of the file itself.
  fs::permissions(dir.path(), fs::perms::all);
  for (const mode_t mode : {0600, 0640, 0664, 0755, 0444}) {
    // The number is written in decimal, so 0600 gives "doc-384"; each mode has a file of its own.
    const fs::path target = dir / ("doc-" + std::to_string(mode));
    WriteFile(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    // Root may write whatever the mode says, others need the owner's write bit. 0444 & 0200 is 0,
    // so without root that file is not written and only its mode is compared.
    if (::geteuid() == 0 || (mode & 0200) != 0) {
      ASSERT_THAT(WriteFileAtomic(target, "new"), IsOk()) << mode;
      EXPECT_EQ(ReadFile(target), "new");
    }
    EXPECT_EQ(ModeOf(target), mode) << std::oct << mode;
  }
  // A new file gets 0666 less the umask.
  const mode_t old_mask = ::umask(027);
  ASSERT_THAT(WriteFileAtomic(dir / "fresh", "x"), IsOk());
  ::umask(old_mask);
  // 0666 without the bits of 027 is 0640: the group loses writing, others lose everything.
  EXPECT_EQ(ModeOf(dir / "fresh"), 0640u);

  const fs::path locked = dir / "locked.json";
  WriteFile(locked, "kept");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  // Taken before the refused write, so a temporary it left would be one name too many.
  const std::vector<std::string> before = Names(dir.path());
  {
    // Needed because mode 0444 does not stop root. The block ends it before the file is read back.
    studio_test::AsUnprivilegedUser user;
    EXPECT_THAT(WriteFileAtomic(locked, "lost"),
                StatusIs(StatusCode::kIoError, "locked.json: Permission denied"));
  }
  EXPECT_EQ(ReadFile(locked), "kept");
  EXPECT_EQ(ModeOf(locked), 0444u);
  EXPECT_EQ(Names(dir.path()), before);  // no temporary file left
}

// The owner stays when a privileged writer replaces another user's file.
TEST(AtomicWriteTest, ReplacementsByRootKeepTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const fs::path target = dir / "doc.json";
  WriteFile(target, "old");
  // Group and owner are both given away, since a file newly made by root would carry root's own
  // and either could be lost in the replacement.
  ASSERT_EQ(::chown(target.c_str(), studio_test::AsUnprivilegedUser::kNobody, 65534), 0);
  ASSERT_THAT(WriteFileAtomic(target, "new"), IsOk());
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}
#endif

// The part of the replacement that holds on each platform, without modes. Writing no bytes still
// has to create the file.
TEST(AtomicWriteTest, ReplacesWholeFile) {
  TempDir dir;
  const fs::path target = dir / "doc.json";
  WriteFile(target, "old content that is longer");
  ASSERT_THAT(WriteFileAtomic(target, "new"), IsOk());
  EXPECT_EQ(ReadFile(target), "new");
  ASSERT_THAT(WriteFileAtomic(dir / "fresh", ""), IsOk());
  EXPECT_EQ(ReadFile(dir / "fresh"), "");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"doc.json", "fresh"}));
}

TEST(AtomicWriteTest, FailuresLeaveTheOldFileAndNoTemporary) {
  TempDir dir;
  // No folder is created.
  EXPECT_THAT(WriteFileAtomic(dir / "absent/doc.json", "x"),
              StatusIs(StatusCode::kNotFound, "doc.json: No such file or directory"));
  // A missing parent is reported, not made on the way.
  EXPECT_FALSE(fs::exists(dir / "absent"));
  // A folder in the way stays, and nothing else is left.
  fs::create_directories(dir / "taken");
  // Gives the folder something to lose, so that replacing it would show.
  WriteFile(dir / "taken/keep", "k");
  EXPECT_THAT(WriteFileAtomic(dir / "taken", "x"),
              StatusIs(StatusCode::kIoError, "taken: Is a directory"));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(ReadFile(dir / "taken/keep"), "k");
}

#ifndef _WIN32
TEST(AtomicWriteTest, LongNamesStillGetATemporarySibling) {
  TempDir dir;
  // The usual limit for a name is 255 bytes. A sibling in the full form would need a dot, these
  // 250, ".tmp-" and 16 digits, 272 in all, so the temporary's name cannot simply be built around
  // the whole target name.
  const std::string name(250, 'n');
  ASSERT_THAT(WriteFileAtomic(dir / name, "bytes"), IsOk());
  EXPECT_EQ(ReadFile(dir / name), "bytes");
  EXPECT_EQ(Names(dir.path()).size(), 1u);
}

// Of the two temporaries of doc.json the one without a lock goes and the locked one stays; one
// that belongs to another document is not touched, locked or not.
TEST(AtomicWriteTest, RemovesTemporariesOfDeadWritersOnly) {
  TempDir dir;
  const fs::path target = dir / "doc.json";
  WriteFile(dir / ".doc.json.tmp-0123456789abcdef", "crashed writer");
  WriteFile(dir / ".doc.json.tmp-fedcba9876543210", "live writer");
  WriteFile(dir / ".other.json.tmp-0123456789abcdef", "another document");
  // A live writer holds an OFD write lock on its temporary, as WriteFileAtomic does.
  const int live = ::open((dir / ".doc.json.tmp-fedcba9876543210").c_str(), O_WRONLY);
  ASSERT_GE(live, 0);
  // Zeroed, the start and length cover the file to its end, and l_pid is 0 as the OFD commands
  // demand.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An OFD lock belongs to the open file and not to the process, so it stands in the way of
  // WriteFileAtomic although both run in this process. An ordinary F_SETLK lock would not conflict
  // with another of its own process.
  ASSERT_EQ(::fcntl(live, F_OFD_SETLK, &lock), 0);
  ASSERT_THAT(WriteFileAtomic(target, "v"), IsOk());
  ::close(live);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{".doc.json.tmp-fedcba9876543210",
                                      ".other.json.tmp-0123456789abcdef", "doc.json"}));
}
#else
TEST(AtomicWriteTest, RemovesTemporariesNobodyHoldsOpen) {
  TempDir dir;
  WriteFile(dir / ".doc.json.tmp-0123456789abcdef", "crashed writer");
  WriteFile(dir / ".doc.json.tmp-fedcba9876543210", "live writer");
  // The open stream marks the writer as alive here. It is declared after dir and so closes before
  // the folder is cleared away.
  std::ifstream live(dir / ".doc.json.tmp-fedcba9876543210");
  ASSERT_THAT(WriteFileAtomic(dir / "doc.json", "v"), IsOk());
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{".doc.json.tmp-fedcba9876543210", "doc.json"}));
}

// Windows replaces no file that is open: the write waits for its reader.
TEST(AtomicWriteTest, WaitsForAReaderOfTheFileItReplaces) {
  TempDir dir;
  WriteFile(dir / "doc.json", "old");
  // Declared outside the block so that it is joined after the reader has closed. Joining inside
  // would wait for a write that itself waits for the reader.
  std::thread writer;
  {
    std::ifstream reader(dir / "doc.json");
    writer = std::thread([&] { EXPECT_THAT(WriteFileAtomic(dir / "doc.json", "new"), IsOk()); });
    // Time for the writer to run into the open file; the end of the block then lets it through.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  writer.join();
  EXPECT_EQ(ReadFile(dir / "doc.json"), "new");
}
#endif

TEST(AtomicWriteTest, RefusesNamesOfTheTemporaryFormAndOfTheLockFile) {
  TempDir dir;
  EXPECT_THAT(WriteFileAtomic(dir / ".icon.png.tmp-0123456789abcdef", "x"),
              StatusIs(StatusCode::kInvalidArgument, "the name is reserved for temporary files"));
  EXPECT_THAT(
      WriteFileAtomic(dir / studio::storage::kLockFileName, "x"),
      StatusIs(StatusCode::kInvalidArgument, "the name is reserved for the library's lock files"));
  // Near misses that stay allowed: an upper-case digit, no leading dot, and four digits where the
  // form has sixteen.
  for (const char* fine :
       {".icon.png.tmp-0123456789abcdeF", "icon.png.tmp-0123456789abcdef", ".tmp-0123"}) {
    EXPECT_THAT(WriteFileAtomic(dir / fine, "x"), IsOk()) << fine;
  }
  // A later write of icon.png leaves the look-alike alone.
  ASSERT_THAT(WriteFileAtomic(dir / "icon.png", "y"), IsOk());
  // The three look-alikes and icon.png; the refused names created nothing.
  EXPECT_EQ(Names(dir.path()).size(), 4u);
}

TEST(ReadFileTest, ReadsBytesAndNamesThePathOnFailure) {
  TempDir dir;
  // The length is given because the text holds a zero byte; without it the string would end after
  // "a".
  WriteFile(dir / "f", std::string("a\0b", 3));
  auto read = studio::storage::ReadFile(dir / "f");
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(*read, std::string("a\0b", 3));
  fs::create_directories(dir / "d");
  EXPECT_THAT(studio::storage::ReadFile(dir / "d"),
              StatusIs(StatusCode::kIoError, "d: Is a directory"));
  EXPECT_THAT(studio::storage::ReadFile(dir / "none"),
              StatusIs(StatusCode::kNotFound, "none: No such file or directory"));
#ifndef _WIN32
  // Opening a fifo for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_THAT(studio::storage::ReadFile(dir / "fifo"),  // and does not block
              StatusIs(StatusCode::kIoError, "fifo: not a regular file"));
#endif
}

TEST(NamesTest, SingleComponent) {
  using studio::storage::IsSingleComponent;
  // Leading dots are fine as long as the name is not just "." or "..", and so are letters outside
  // ASCII.
  for (const char* good : {"a", "pack-1", ".hidden", "..x", "a.png", "한"})
    EXPECT_TRUE(IsSingleComponent(good)) << good;
  // A backslash is refused on each platform, not only where it separates folders. The last name
  // needs its length, or it would be cut to a plain "a".
  std::vector<std::string> bad_names = {"", ".", "..", "a/b", "/", "a\\b", std::string("a\0b", 3)};
#ifdef _WIN32
  // Windows drops a dot or space at the end, keeps device names for itself in any case and even
  // with an extension, and reserves the other characters.
  for (const char* name :
       {"x.", "x ", "CON", "nul.txt", "Com9.png", "lpt1", "a:b", "a*b", "a|b", "a\x01"}) {
    bad_names.push_back(name);
  }
#endif
  for (const std::string& bad : bad_names) {
    EXPECT_FALSE(IsSingleComponent(bad)) << bad;
  }
}

// What a resolution answers: its path in the platform's form, or the
// failure's code and message.
std::string Resolved(const studio::Result<fs::path>& resolved) {
  // Success and failure both become text, so one comparison covers the path or the code with its
  // message.
  if (!resolved.ok()) return resolved.status().ToString();
  return studio::storage::PathToUtf8(*resolved);
}

// Links are followed while they stay below the root, whatever is missing
// is taken as named, and a relative path stays relative.
TEST(ResolveBeneathTest, FollowsLinksThatStayInsideAndRefusesTheRest) {
  TempDir dir;
  // The root is given as plain "lib", which means this folder only while it is the working
  // directory. Declared after dir, it ends before the folder goes.
  ScopedCwd cwd(dir.path());
  WriteFile(dir / "lib/real/doc.json", "{}");
  WriteFile(dir / "outside/doc.json", "{}");
  // The failure names the path as the caller named it.
  const auto outside = [](const fs::path& named) {
    // Builds the whole expected failure, code name included, from the path as it was passed in.
    return std::string(studio::StatusCodeName(StatusCode::kOutsideRoot)) + ": " +
           studio::storage::PathToUtf8(named) + ": leads outside the library folder";
  };
  EXPECT_EQ(Resolved(ResolveBeneath("lib", "lib/real/missing/x.json")),
            NativePath("lib/real/missing/x.json"));
  // The file it leads to exists, so the refusal is about the place and not about a missing file.
  EXPECT_EQ(Resolved(ResolveBeneath("lib", "lib/../outside/doc.json")),
            outside("lib/../outside/doc.json"));
  // Where links cannot be made the rest is skipped; the two checks above need none and have run by
  // then.
  if (!MakeLink(dir / "lib/real", dir / "lib/alias") ||
      !MakeLink(dir / "lib/real/doc.json", dir / "lib/inner.json") ||
      !MakeLink(dir / "outside", dir / "lib/out") ||
      !MakeLink(dir / "outside/doc.json", dir / "lib/doc.json")) {
    GTEST_SKIP() << "no right to make links here";
  }
  struct Case {
    const char* path;
    const char* leads_to;  // nullptr: outside
  };
  // Links to a folder and to a file, each once staying inside and once leaving. No x.json exists
  // behind either folder link, so the link has to be followed even though the last name is
  // missing.
  const Case cases[] = {
      {"lib/alias", "lib/real"},
      {"lib/alias/x.json", "lib/real/x.json"},
      {"lib/inner.json", "lib/real/doc.json"},
      {"lib/out", nullptr},
      {"lib/out/x.json", nullptr},
      {"lib/doc.json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto expected = [&](const fs::path& named) {
      return c.leads_to != nullptr ? NativePath(c.leads_to) : outside(named);
    };
    const fs::path path = studio_test::Utf8Path(c.path);
    EXPECT_EQ(Resolved(ResolveBeneath("lib", path)), expected(path));
    // The entries of "lib" one at a time, as a listing walks them.
    if (path.parent_path() == "lib") {
      // Only direct children of "lib" come here: lib/alias does, lib/alias/x.json has another
      // parent. The expected name is joined anew, with the platform's separator.
      EXPECT_EQ(Resolved(ResolveEntry("lib", "lib", path.filename())),
                expected(fs::path("lib") / path.filename()));
    }
  }
}

#ifdef _WIN32
// Windows names files without case, drive letters included: a root named
// in another case than the disk holds it still holds its paths.
TEST(ResolveBeneathTest, ComparesWithoutCaseOnWindows) {
  TempDir dir;
  fs::create_directories(dir / "Lib/real");
  std::wstring root = (dir / "LIB").native();
  // The first character of the absolute path is its drive letter.
  root[0] = static_cast<wchar_t>(std::towlower(root[0]));
  EXPECT_THAT(ResolveBeneath(root, dir / "Lib/real/x.json"), IsOk());
  // Neither folder exists, so the disk cannot supply a common spelling and the missing parts must
  // compare without case as well.
  EXPECT_THAT(ResolveBeneath(dir / "lib/missing", dir / "LIB/MISSING/x.json"), IsOk());
  // "realm" begins with the text "real" but is a sibling; a comparison of bare prefixes would let
  // it through.
  EXPECT_THAT(ResolveBeneath(dir / "Lib/real", dir / "Lib/realm"),
              StatusIs(StatusCode::kOutsideRoot, "leads outside the library folder"));
  // Paths come back as messages show them, without the "\\?\" prefix.
  auto resolved = ResolveBeneath(root, dir / "Lib/real");
  ASSERT_THAT(resolved, IsOk());
  EXPECT_EQ(resolved->native().find(L"\\\\?\\"), std::wstring::npos);
  EXPECT_EQ(resolved->filename(), "real");
}
#endif

// Read-modify-write of a counter under the lock loses no increment.
void IncrementUnderLock(const fs::path& dir, int times) {
  for (int i = 0; i < times; ++i) {
    // Lives for one turn of the loop, so the lock is given up between increments and the others
    // get in. The long limit keeps a slow queue from counting as a failure.
    auto lock = DirectoryLock::Acquire(dir, std::chrono::seconds(120));
    ASSERT_THAT(lock, IsOk());
    // Reading and writing back happen under the same hold. Were two writers to read 7 at once,
    // both would write 8 and one increment would be gone.
    const int n = std::stoi(ReadFile(dir / "counter"));
    ASSERT_THAT(WriteFileAtomic(dir / "counter", std::to_string(n + 1)), IsOk());
  }
}

TEST(DirectoryLockTest, ExcludesThreads) {
  TempDir dir;
  // The counter must exist first, since each increment begins by reading a number from it.
  WriteFile(dir / "counter", "0");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { IncrementUnderLock(dir.path(), 50); });
  for (auto& t : threads) t.join();
  // Four threads of 50 increments each.
  EXPECT_EQ(ReadFile(dir / "counter"), "200");
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{studio::storage::kLockFileName, "counter"}));
}

#ifndef _WIN32
TEST(DirectoryLockTest, ExcludesThreadsAndProcesses) {
  TempDir dir;
  WriteFile(dir / "counter", "0");
  // Forked before the threads start: the child gets only the calling thread, and a lock held by
  // another at that moment would stay locked in it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors, so it does not clear away the
  // folder the parent still uses.
  if (child == 0) {
    IncrementUnderLock(dir.path(), 200);
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { IncrementUnderLock(dir.path(), 50); });
  for (auto& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Failures the child recorded are lost with its memory; its exit status is how they reach the
  // parent.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // 200 increments from the child and 4 times 50 from the threads.
  EXPECT_EQ(ReadFile(dir / "counter"), "400");
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{studio::storage::kLockFileName, "counter"}));
}
#endif

// The wait ends at the timeout with kUnavailable; the lock file stays for
// the next writer.
TEST(DirectoryLockTest, WaitEndsAtTheTimeout) {
  TempDir dir;
  {
    auto held = DirectoryLock::Acquire(dir.path(), std::chrono::seconds(1));
    ASSERT_THAT(held, IsOk());
    // The second attempt comes from the same process, so the lock has to hold between threads too.
    std::thread other([&] {
      EXPECT_THAT(
          DirectoryLock::Acquire(dir.path(), std::chrono::milliseconds(100)),
          StatusIs(StatusCode::kUnavailable,
                   studio::storage::PathError(
                       dir.path(), "its lock stayed taken by another writer for 100 ms; gave up")));
    });
    // Joined while held is still in scope; otherwise the lock could come free within the 100 ms
    // and the attempt succeed.
    other.join();
  }
  EXPECT_THAT(DirectoryLock::Acquire(dir.path(), std::chrono::milliseconds(100)), IsOk());
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{studio::storage::kLockFileName});
}

#ifndef _WIN32
// The lock is a byte-range lock on the lock file, the kind that NFS and
// FUSE file systems carry to their server: a record lock that another
// process holds on the file keeps it, and a lock on the folder does not.
TEST(DirectoryLockTest, IsARecordLockOnTheLockFile) {
  TempDir dir;
  WriteFile(dir / studio::storage::kLockFileName, "");
  // The child reports over ready that it has its lock, and waits on done for leave to exit.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open((dir / studio::storage::kLockFileName).c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A failed open or lock is reported as 'n', which stops the parent before it tests against a
    // lock that is not there.
    const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ::flock(folder, LOCK_EX);
    (void)!::write(ready[1], &ok, 1);
    // The child blocks in this read, and its locks last as long as it lives.
    char wait;
    (void)!::read(done[0], &wait, 1);
    ::_exit(0);
  }
  char ok = 0;
  // Returns only once the child has tried its lock, so the attempt below cannot come too early.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_THAT(DirectoryLock::Acquire(dir.path(), std::chrono::milliseconds(100)),
              StatusIs(StatusCode::kUnavailable, "its lock stayed taken"));
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  // The child's exit releases its record lock; waiting for it makes sure that has happened before
  // the next attempt.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_THAT(DirectoryLock::Acquire(dir.path(), std::chrono::milliseconds(100)), IsOk());
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(DirectoryLockTest, LockFileThatIsALinkIsRefused) {
  TempDir dir;
  // The link's target exists, so the refusal is for the link itself and not for a missing file.
  WriteFile(dir / "elsewhere", "");
  fs::create_symlink(dir / "elsewhere", dir / studio::storage::kLockFileName);
  EXPECT_THAT(DirectoryLock::Acquire(dir.path(), std::chrono::milliseconds(100)),
              StatusIs(StatusCode::kIoError,
                       studio::storage::PathError(dir / studio::storage::kLockFileName,
                                                  "Too many levels of symbolic links")));
}
#endif

// The answer is kNotFound and not the kUnavailable of a wait that ran out: no folder is made, and
// a missing one is not taken for a held lock.
TEST(DirectoryLockTest, MissingFolderIsAnError) {
  TempDir dir;
  EXPECT_THAT(DirectoryLock::Acquire(dir / "absent", std::chrono::seconds(1)),
              StatusIs(StatusCode::kNotFound, "absent: No such file or directory"));
}

}  // namespace

#ifndef _WIN32
// The quick reads take a path only where it holds no link and no "..", and
// leave every other case to the careful way (nullopt); a missing entry is
// kNotFound, as the careful way would find too.
TEST(QuickOpenTest, TakesOnlyPlainPaths) {
  TempDir dir;
  WriteFile(dir / "lib/d/doc.json", "{}");
  WriteFile(dir / "outside.json", "[]");
  ASSERT_TRUE(MakeLink(dir / "lib/d/doc.json", dir / "lib/d/link.json"));
  ASSERT_TRUE(MakeLink(dir / "lib/d", dir / "lib/dlink"));
  ASSERT_EQ(::mkfifo((dir / "lib/d/fifo").c_str(), 0600), 0);
  // What the quick call should give: a value, success without a value, or the failure kNotFound.
  enum Expect { kRead, kCareful, kMissing };
  const struct {
    std::string path;
    Expect file, folder;
  } cases[] = {
      {"lib/d/doc.json", kRead, kCareful},  // a file is no folder to list
      {"lib/d", kCareful, kRead},
      {"lib/d/link.json", kCareful, kCareful},
      {"lib/dlink/doc.json", kCareful, kCareful},
      {"lib/dlink", kCareful, kCareful},
      {"lib/d/../../outside.json", kCareful, kCareful},
      {"lib/d/fifo", kCareful, kCareful},
      {"lib/d/none.json", kMissing, kMissing},
      {"lib/none/doc.json", kMissing, kMissing},
  };
  // The paths in the table are relative to the temporary folder.
  ScopedCwd in_dir(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = studio::storage::ReadFileWithoutLinks(c.path);
    auto folder = studio::storage::ListDirectoryWithoutLinks(c.path);
    // The same three checks serve both calls. has_value is asked only after ok, as a failed result
    // holds no optional to look into.
    for (const auto& [got_ok, got_value, code, expect] :
         {std::tuple{file.ok(), file.ok() && file->has_value(), file.code(), c.file},
          std::tuple{folder.ok(), folder.ok() && folder->has_value(), folder.code(), c.folder}}) {
      switch (expect) {
        case kRead:
          EXPECT_TRUE(got_value);
          break;
        case kCareful:
          // Success is required as well, since an error would also come without a value.
          EXPECT_TRUE(got_ok && !got_value);
          break;
        case kMissing:
          EXPECT_EQ(code, StatusCode::kNotFound);
          break;
      }
    }
  }
  // One dereference for the result, one for the optional inside it.
  EXPECT_EQ(**studio::storage::ReadFileWithoutLinks("lib/d/doc.json"), "{}");
}

// A file's version changes with its bytes, even where its size and its
// modification time stay: rewritten in place, or replaced by a rename.
TEST(QuickOpenTest, VersionsTellEveryRewriteApart) {
  TempDir dir;
  const fs::path path = dir / "doc.json";
  // Passing a version already known lets the read answer "unchanged" without the bytes; passing
  // none always brings them.
  const auto read = [&](const std::optional<studio::storage::FileVersion>& known) {
    auto file = studio::storage::ReadVersionWithoutLinks(path, known);
    EXPECT_TRUE(file.ok() && file->has_value());
    return **file;
  };
  WriteFile(path, "{\"v\": 1}");
  const studio::storage::VersionedText first = read(std::nullopt);
  EXPECT_EQ(first.bytes, "{\"v\": 1}");
  EXPECT_FALSE(first.unchanged);
  const studio::storage::VersionedText again = read(first.version);
  EXPECT_TRUE(again.unchanged);
  EXPECT_EQ(again.bytes, "");
  EXPECT_EQ(again.version, first.version);

  // Later than the clock tick of the first change, which the system may
  // give the next one too (the cache's settling time is for that).
  const fs::file_time_type modified = fs::last_write_time(path);
  const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  const auto rewritten = [&](const char* how) {
    SCOPED_TRACE(how);
    // Puts the first modification time back, so neither it nor the size can give the rewrite away
    // and the version must differ in something else.
    fs::last_write_time(path, modified);
    // Compared with the first version both times, not with the one before.
    const studio::storage::VersionedText now = read(first.version);
    EXPECT_FALSE(now.unchanged);
    EXPECT_NE(now.version, first.version);
    // Each text is 8 bytes long and differs in its digit alone.
    EXPECT_EQ(now.version.size, first.version.size);
    EXPECT_EQ(now.version.modified_ns, first.version.modified_ns);
    return now.bytes;
  };
  later();
  {
    // Opened for reading as well as writing because that does not empty the file: the same file
    // stays and its 8 bytes are overwritten. The block closes the stream, so the bytes are out
    // before they are read.
    std::ofstream in_place(path, std::ios::binary | std::ios::in | std::ios::out);
    in_place << "{\"v\": 2}";
  }
  EXPECT_EQ(rewritten("in place"), "{\"v\": 2}");
  later();
  WriteFile(dir / "new.json", "{\"v\": 3}");
  // Puts a different file under the old name, the way an atomic replacement does.
  fs::rename(dir / "new.json", path);
  EXPECT_EQ(rewritten("renamed over"), "{\"v\": 3}");
}
#endif
