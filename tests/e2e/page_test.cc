// The library page over HTTP: its files at / and /library/, confined like
// the static route, and the page turned off or missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using studio_test::HttpResponse;
using studio_test::ReadFile;
using studio_test::TempDir;
using studio_test::WriteFile;

// The page's files in the source tree, used both as the expected content and as the template for a
// test's own page folder.
const fs::path kWeb = fs::path(STUDIO_SOURCE_DIR) / "web";
constexpr char kNotFound[] = R"({"error":"Not Found"})";

// Tests either let the host find its page or call StartWithOwnPage, which serves a copy, so
// planting files never touches the source tree.
class PageTest : public studio_test::LibraryHostTest {
 protected:
  // A page folder of the test's own, so that files can be planted in it.
  void StartWithOwnPage(std::vector<std::string> args = {}) {
    // The copy goes into a folder that already exists and leaves other files there alone. A file
    // planted beforehand must not share a name with a page file, since fs::copy without an
    // overwrite option fails on it.
    fs::copy(kWeb, page_.path(), fs::copy_options::recursive);
    args.insert(args.end(), {"--page-folder", page_.path().string()});
    Start(args);
  }

  TempDir page_;
};

// Without --page-folder the host finds the page beside its executable.
TEST_F(PageTest, ServesThePageAtTheRootAndBelowLibrary) {
  Start();
  struct Case {
    std::string target;
    std::string file;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/library/", "index.html", "text/html; charset=utf-8"},
      {"/library/index.html", "index.html", "text/html; charset=utf-8"},
      {"/library/style.css", "style.css", "text/css; charset=utf-8"},
      {"/library/js/main.js", "js/main.js", "text/javascript; charset=utf-8"},
      {"/library/icon.svg", "icon.svg", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse get = Get(c.target);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.header("content-type"), c.type);
    EXPECT_EQ(get.body, ReadFile(kWeb / c.file));
    EXPECT_EQ(get.header("cache-control"), "no-cache");
    EXPECT_NE(get.header("content-security-policy").find("frame-ancestors 'none'"),
              std::string::npos);
    // Sending the ETag back must give 304, so with "no-cache" a browser asks each time but need
    // not load the file again.
    EXPECT_EQ(Get(c.target, {{"If-None-Match", get.header("etag")}}).status, 304);
    HttpResponse head = studio_test::Http(port(), "HEAD", c.target);
    EXPECT_EQ(head.body, "");
    // These two fields differ from one answer to the next. With them removed, HEAD must match GET
    // in all the others, Content-Length included.
    for (const char* per_answer : {"date", "x-request-id"}) {
      get.headers.erase(per_answer);
      head.headers.erase(per_answer);
    }
    EXPECT_EQ(head.headers, get.headers);
  }
  const HttpResponse moved = Get("/library");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("location"), "/library/");
  EXPECT_EQ(moved.body, "");
}

TEST_F(PageTest, AnythingButAPageFileAnswersNotFound) {
  WriteFile(page_.path() / ".hidden.js", "hidden");
  StartWithOwnPage();
  WriteFile(lib_ / "secret.txt", "secret");
  // The link lies inside the page folder but its target lies in the library, so the host has to
  // judge where a path ends up and not just how it is spelled.
  fs::create_symlink(lib_ / "secret.txt", page_ / "outside.txt");
  // Some targets name things that exist, such as the folder js, the hidden file or index.html
  // behind an encoded slash or a double slash. They get the same body as a missing file, so the
  // answer does not tell them apart.
  for (const char* target :
       {"/library/missing.js", "/library/js", "/library/js/", "/library/.hidden.js",
        "/library/outside.txt", "/library/../secret.txt", "/library/%2e%2e/secret.txt",
        "/library/js%2f..%2findex.html", "/library//index.html", "/index.html", "/libraryx",
        "/Library/"}) {
    SCOPED_TRACE(target);
    const HttpResponse answer = Get(target);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, kNotFound);
  }
}

TEST_F(PageTest, MethodsOtherThanGetAndHead) {
  StartWithOwnPage();
  // Covers the root, the folder and a single file, as all three must refuse POST with 405 rather
  // than 404.
  for (const char* target : {"/", "/library/", "/library/js/main.js"}) {
    SCOPED_TRACE(target);
    const HttpResponse post = Post(target, "application/json", "{}");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, R"({"error":"Method Not Allowed"})");
    EXPECT_EQ(post.header("allow"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(studio_test::Http(port(), "OPTIONS", target).header("allow"), "GET, HEAD, OPTIONS");
  }
}

TEST_F(PageTest, TurnedOffTheRootIsNotFoundAndTheRoutesStay) {
  Start({"--no-page"});
  for (const char* target : {"/", "/library/", "/library/style.css"}) {
    const HttpResponse answer = Get(target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body, kNotFound) << target;
  }
  // Turning the page off leaves the listing route working.
  EXPECT_EQ(Get("/assets").status, 200);
}

TEST_F(PageTest, AGivenFolderWithoutIndexRefusesToStart) {
  // page_ is still empty because StartWithOwnPage was not called. RunHost is used since the host
  // must exit by itself; comparing the whole of stderr also rules out further lines.
  const auto result = studio_test::RunHost(lib_.path(), {"--page-folder", page_.path().string()});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err,
            "studio-host: --page-folder " + page_.path().string() + " holds no index.html\n");
}

}  // namespace
