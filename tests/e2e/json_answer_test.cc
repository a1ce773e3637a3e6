// The headers of JSON answers over HTTP: Date, nosniff and no-cache on
// every one; a strong ETag with 304 for If-None-Match; gzip where accepted.

#include <libdeflate.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

using studio_test::Headers;
using studio_test::Http;
using studio_test::HttpResponse;
using studio_test::WriteFile;

// Checks the headers and compressed forms of answers from a host serving the sample library. The
// tests fetch an answer once as a reference and repeat the request with other headers or after a
// change on disk, so most expectations come from the host's own first answer. Gunzip brings
// compressed bodies back for that comparison; if it cannot, it returns a text with the error code,
// which then shows up in the failed comparison.
std::string Gunzip(const std::string& bytes) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  // The whole output must fit in a buffer chosen beforehand: 1,000 compressed bytes get 65,024.
  // Data that expands further is reported as a failure. On success the string is cut to the size
  // actually written.
  std::string out(64 * bytes.size() + 1024, '\0');
  std::size_t size = 0;
  const libdeflate_result result =
      libdeflate_gzip_decompress(d, bytes.data(), bytes.size(), out.data(), out.size(), &size);
  libdeflate_free_decompressor(d);
  if (result != LIBDEFLATE_SUCCESS) return "<not gzip: " + std::to_string(result) + ">";
  out.resize(size);
  return out;
}

class JsonAnswerTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    CopySampleLibrary();
    Start();
  }
};

TEST_F(JsonAnswerTest, EveryAnswerHasDateNosniffAndNoCache) {
  struct Case {
    std::string method, target;
    int status;
  };
  // Successes and refusals alike, from the API and from /static. The POST without a content type
  // gets 415.
  for (const Case& c : std::vector<Case>{{"GET", "/assets", 200},
                                         {"GET", "/api/config", 200},
                                         {"HEAD", "/api/help/list", 200},
                                         {"GET", "/nothing", 404},
                                         {"DELETE", "/assets", 405},
                                         {"OPTIONS", "/assets", 200},
                                         {"POST", "/api/studio/add", 415},
                                         {"GET", "/static/missing.svg", 404},
                                         {"PUT", "/static/assets/box.svg", 405}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    const HttpResponse response = Http(host_->port(), c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    std::tm tm{};
    const std::string date = response.header("date");
    const char* end = ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // The format has to use up the whole value; without this check, trailing text or a half-filled
    // time would reach the comparison below.
    ASSERT_TRUE(end != nullptr && *end == '\0') << date;
    // timegm reads the fields as UTC, as the header means them; the minute allows for a slow run.
    EXPECT_LT(std::abs(::timegm(&tm) - std::time(nullptr)), 60) << date;
    EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(response.header("cache-control"), "no-cache");
  }
}

TEST_F(JsonAnswerTest, EntityTagsAnswerNotModifiedUntilTheDiskChanges) {
  const HttpResponse first = Get("/api/config");
  const std::string tag = first.header("etag");
  // A strong tag begins with the quote, a weak one with W/.
  ASSERT_EQ(tag.front(), '"');
  // The tag alone, its weak form, a list with another tag before it, and the star that matches
  // whatever is there. All must count as a match, since If-None-Match compares weakly.
  for (const std::string& field : {tag, "W/" + tag, "\"x\", " + tag, std::string("*")}) {
    SCOPED_TRACE(field);
    const HttpResponse again = Get("/api/config", {{"If-None-Match", field}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.header("etag"), tag);
  }
  EXPECT_EQ(Get("/api/config", {{"If-None-Match", "\"x\""}}).body, first.body);
  // Errors carry no tag and are never 304.
  const HttpResponse missing = Get("/nothing", {{"If-None-Match", "*"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("etag"), "");

  // The new file has a space after the colon and the answer has none: what is served is the
  // rewritten JSON, not the file's bytes.
  WriteFile(lib_ / "config.json", R"({"theme": "dark"})");
  const HttpResponse changed = Get("/api/config", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, R"({"theme":"dark"})");
  EXPECT_NE(changed.header("etag"), tag);
}

TEST_F(JsonAnswerTest, LargeBodiesAreGzippedWhereAccepted) {
  const HttpResponse plain = Get("/assets");
  // The cases below mean something only for a body worth compressing, so a sample listing that
  // shrinks too far stops the test here.
  ASSERT_GE(plain.body.size(), 1024u);
  // Present even on the plain answer, so that a cache does not hand it to clients that would be
  // sent gzip, or the reverse.
  EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
  EXPECT_EQ(plain.header("content-encoding"), "");
  // Names ignore case and x-gzip stands for gzip. A q of 0 forbids a coding, and an entry naming
  // gzip outweighs the star, so "*, gzip;q=0" gets the plain body. With "br;q=1, *;q=0.1" gzip is
  // allowed only through the star and is still used.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gzip", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"deflate, gzip", true},
      {"gzip;q=0.5", true},
      {"*", true},
      {"br;q=1, *;q=0.1", true},
      {"gzip;q=0", false},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"br", false},
      {"identity", false},
  };
  for (const auto& [accept, gzipped] : cases) {
    SCOPED_TRACE(accept);
    const HttpResponse response = Get("/assets", {{"Accept-Encoding", accept}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("vary"), "Accept-Encoding");
    EXPECT_EQ(response.header("content-encoding"), gzipped ? "gzip" : "");
    EXPECT_EQ(gzipped ? Gunzip(response.body) : response.body, plain.body);
    // The length is that of the bytes sent, compressed or not.
    EXPECT_EQ(response.header("content-length"), std::to_string(response.body.size()));
    if (gzipped) {
      EXPECT_LT(response.body.size(), plain.body.size() / 2);
    }
  }
  // A change on disk shows in the compressed answer too.
  ASSERT_EQ(
      Post("/api/studio/add", "application/json", R"({"id": "fresh", "label": "Fresh"})").status,
      200);
  const HttpResponse fresh = Get("/assets", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(Gunzip(fresh.body), Get("/assets").body);
  // Without this, two equally stale bodies would pass the comparison above.
  EXPECT_NE(Gunzip(fresh.body), plain.body);
  // Small bodies never are, and do not vary.
  const HttpResponse small = Get("/api/config", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(small.header("content-encoding"), "");
  EXPECT_EQ(small.header("vary"), "");
}

TEST_F(JsonAnswerTest, GzipAnswersHaveTheirOwnTagAndHeadAndNotModifiedMatchGet) {
  const Headers gzip = {{"Accept-Encoding", "gzip"}};
  HttpResponse get = Get("/assets", gzip);
  const std::string tag = get.header("etag");
  // A strong tag stands for exact bytes, so the two forms cannot share one.
  EXPECT_NE(tag, Get("/assets").header("etag"));
  HttpResponse head = Http(host_->port(), "HEAD", "/assets", gzip);
  EXPECT_EQ(head.body, "");
  // These two differ from request to request; with them gone, the remaining headers can be
  // compared as a whole, tag and length included.
  for (const char* varying : {"date", "x-request-id"}) {
    get.headers.erase(varying);
    head.headers.erase(varying);
  }
  EXPECT_EQ(head.headers, get.headers);

  // Either tag revalidates, and the 304 describes the representation the
  // request would get.
  for (const std::string& field : {tag, Get("/assets").header("etag")}) {
    HttpResponse not_modified = Http(host_->port(), "GET", "/assets",
                                     {{"Accept-Encoding", "gzip"}, {"If-None-Match", field}});
    EXPECT_EQ(not_modified.status, 304);
    EXPECT_EQ(not_modified.body, "");
    EXPECT_EQ(not_modified.header("etag"), tag);
    EXPECT_EQ(not_modified.header("content-length"), get.header("content-length"));
  }
}

}  // namespace
