// How a static file that is there and cannot be served is answered: never
// as a missing file (POSIX, where the test can take the permission or the
// descriptors away).

#include "host/files/static_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using studio_host::HttpAnswer;
using studio_host::RequestFields;
using studio_host::ServeFile;

class StaticFailureTest : public testing::Test {
 protected:
  void SetUp() override {
    // Open to others, as to the user the test acts as.
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    studio_test::WriteFile(root_ / "shown.svg", "<svg/>");
    studio_test::WriteFile(root_ / "closed.svg", "<svg/>");
    fs::permissions(root_ / "closed.svg", fs::perms::none);
  }
  HttpAnswer Get(const std::string& path) {
    RequestFields fields;
    fields.method = "GET";
    return ServeFile(root_.path().string(), path, fields, {});
  }

  studio_test::TempDir root_;
};

TEST_F(StaticFailureTest, AFileThatCannotBeOpenedIs500) {
  studio_test::AsUnprivilegedUser nobody;
  EXPECT_EQ(Get("shown.svg").status, 200);
  EXPECT_EQ(Get("missing.svg").status, 404);
  const HttpAnswer closed = Get("closed.svg");
  EXPECT_EQ(closed.status, 500);
  EXPECT_EQ(closed.body, R"({"error":"Internal Server Error"})");
}

TEST_F(StaticFailureTest, ShortOfDescriptorsIs503) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No descriptor left to open: the limit is the lowest free one.
  std::set<rlim_t> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    open.insert(std::stoul(entry.path().filename()));
  }
  rlimit none = saved;
  none.rlim_cur = 0;
  // The listing's own descriptor is closed again.
  while (open.count(none.rlim_cur) != 0 &&
         ::fcntl(static_cast<int>(none.rlim_cur), F_GETFD) != -1) {
    ++none.rlim_cur;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const HttpAnswer answer = Get("shown.svg");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.fields.Find("Retry-After"), "1");
}

}  // namespace
