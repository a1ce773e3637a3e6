// ReadFile meeting a document that another machine replaced: read() fails
// with ESTALE, as on NFS, and the read starts once more from the path. The
// test program is linked with --wrap=read, so every read() of the storage
// layer passes through the stand-in below.

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "routes/storage/files.h"
#include "tests/support/temp_dir.h"

namespace {
std::atomic<int> stale_reads{0};  // the next reads that fail with ESTALE
}  // namespace

extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (stale_reads.load() > 0 && stale_reads.fetch_sub(1) > 0) {
    errno = ESTALE;
    return -1;
  }
  return __real_read(fd, buffer, size);
}

namespace {

using studio::storage::ReadFile;

TEST(StaleReadTest, RetriesOnceFromThePath) {
  studio_test::TempDir dir;
  studio_test::WriteFile(dir / "doc.json", "new");
  stale_reads = 1;
  auto once = ReadFile(dir / "doc.json");
  ASSERT_TRUE(once.ok()) << once.message();
  EXPECT_EQ(*once, "new");

  stale_reads = 2;
  auto twice = ReadFile(dir / "doc.json");
  stale_reads = 0;
  EXPECT_EQ(twice.code(), studio::StatusCode::kIoError);
  EXPECT_EQ(twice.message(), studio::storage::PathError(dir / "doc.json", "Stale file handle"));
}

}  // namespace
