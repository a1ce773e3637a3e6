// GET and HEAD /static/<path> over HTTP: the files of the static folder,
// their types, validators and ranges, and the route turned off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using studio_test::Http;
using studio_test::HttpResponse;
using studio_test::ReadFile;
using studio_test::WriteFile;

// A sandbox without allow-scripts keeps a document opened directly from running scripts,
// default-src 'none' blocks what it would load, and inline styles stay allowed. The test of
// uploaded HTML expects the same text.
constexpr char kSvgPolicy[] = "sandbox; default-src 'none'; style-src 'unsafe-inline'";

class StaticTest : public studio_test::LibraryHostTest {
 protected:
  // The library is copied but no host is started, so a test can first plant files and links and
  // then pick its flags with Start().
  void SetUp() override { CopySampleLibrary(); }
};

// Every view of the sample catalogue, fetched as the front end does.
TEST_F(StaticTest, ServesEveryViewOfTheSampleCatalogue) {
  Start();
  // The loops below hold references into this document, so it is kept in a local that outlives
  // them.
  const auto listing = Get("/assets").json();
  int views = 0;
  for (const auto& asset : listing.find("assets")->as_array()) {
    for (const auto& member : asset.find("views")->as_object()) {
      const std::string view = member.value.as_string();
      SCOPED_TRACE(view);
      const HttpResponse image = Get("/static/assets/" + view);
      EXPECT_EQ(image.status, 200);
      EXPECT_EQ(image.header("content-type"), "image/svg+xml");
      EXPECT_EQ(image.header("content-security-policy"), kSvgPolicy);
      EXPECT_EQ(image.header("x-content-type-options"), "nosniff");
      // no-cache lets a client store the file but makes it ask again before use; this is the
      // answer when --static-max-age is not given.
      EXPECT_EQ(image.header("cache-control"), "no-cache");
      EXPECT_EQ(image.header("accept-ranges"), "bytes");
      EXPECT_EQ(image.body, ReadFile(lib_ / "static/assets" / view));
      ++views;
    }
  }
  // The count keeps the test from passing on an empty listing, where the loops would check
  // nothing.
  EXPECT_EQ(views, 18);
}

// A pack saved under an id that starts with a dot is listed like any, so
// its images are served, as the page draws them (dot-names elsewhere stay
// hidden: see the traversal tests).
TEST_F(StaticTest, APackSavedUnderADotLeadingIdIsShown) {
  Start();
  // The two assets come in two ways: dot carries its SVG text inside the JSON, while up has its
  // bytes in the form part file_up, matched by the id after file_.
  const HttpResponse saved = studio_test::PostMultipart(
      port(), "/api/studio/save-pack",
      {{"packId", ".hidden", std::nullopt},
       {"assets", R"([{"id":"dot","choice":"svg","svgData":"<svg/>"},{"id":"up"}])", std::nullopt},
       {"file_up", "PNG", std::string("up.png")}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  int shown = 0;
  const auto listing = Get("/assets").json();
  for (const auto& asset : listing.find("assets")->as_array()) {
    const auto* pack = asset.find("pack_id");
    if (pack == nullptr || pack->as_string() != ".hidden") continue;
    for (const auto& view : asset.find("views")->as_object()) {
      const HttpResponse image = Get("/static/assets/" + view.value.as_string());
      EXPECT_EQ(image.status, 200) << view.value.as_string();
      ++shown;
    }
  }
  EXPECT_EQ(shown, 4);
  EXPECT_EQ(Get("/static/assets/packs/.hidden/up.png").body, "PNG");
  // %2E is a dot once decoded, so the encoded path reaches the same folder.
  EXPECT_EQ(Get("/static/assets/packs/%2Ehidden/dot.svg").body, "<svg/>");
}

TEST_F(StaticTest, TypesByExtensionAndLinksThatStayInside) {
  // Extensions are matched without regard to case, as a.JPG shows; an unknown or absent one falls
  // back to application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.avif", "image/avif"},
      {"a.ico", "image/x-icon"},
      {"a.bmp", "image/bmp"},
      {"a.json", "application/json"},
      {"a.md", "text/markdown; charset=utf-8"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"a.bin", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"caf\xc3\xa9 1.png", "image/png"},
  };
  // Each file holds its own name, so a body below proves which file was served.
  for (const auto& [name, type] : files) WriteFile(lib_ / "static/assets/types" / name, name);
  // A relative link target counts from the link's own folder, so this one leads to
  // static/assets/box.svg, inside the library.
  fs::create_symlink("box.svg", lib_ / "static/assets/alias.svg");
  fs::create_directory_symlink(lib_ / "static/assets/packs/flow-kit",
                               lib_ / "static/assets/packs/flow-alias");
  Start();
  for (const auto& [name, type] : files) {
    SCOPED_TRACE(name);
    std::string target = "/static/assets/types/" + name;
    // A raw space would end the target in the request line, so it goes as %20, and the two UTF-8
    // bytes c3 a9 go as %C3%A9.
    if (name.find(' ') != std::string::npos) target = "/static/assets/types/caf%C3%A9%201.png";
    const HttpResponse response = Get(target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), type);
    EXPECT_EQ(response.header("content-security-policy"), "");
    EXPECT_EQ(response.body, name);
  }
  EXPECT_EQ(Get("/static/assets/alias.svg").body, ReadFile(lib_ / "static/assets/box.svg"));
  EXPECT_EQ(Get("/static/assets/packs/flow-alias/decision.svg").body,
            ReadFile(lib_ / "static/assets/packs/flow-kit/decision.svg"));
}

// Uploads are stored as sent: an HTML file opened directly must not run its
// scripts in the host's origin, any more than an SVG file.
TEST_F(StaticTest, UploadedHtmlIsSandboxed) {
  Start();
  const std::string page = "<script>fetch('/api/studio/add', {method: 'POST'})</script>";
  for (const std::string name : {"evil.html", "evil.HTM"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(
        studio_test::PostMultipart(port(), "/api/studio/upload", {{"file", page, name}}).status,
        200);
    const HttpResponse response = Get("/static/assets/" + name);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(response.header("content-security-policy"), kSvgPolicy);
    EXPECT_EQ(response.body, page);
  }
}

TEST_F(StaticTest, ValidatorsAnswerNotModified) {
  Start();
  const std::string path = "/static/assets/box.svg";
  const HttpResponse first = Get(path);
  const std::string tag = first.header("etag");
  const std::string modified = first.header("last-modified");
  // The tag must open with a quote, the strong form; a weak one opens with W/, which a case below
  // puts in front itself.
  ASSERT_EQ(tag.front(), '"');
  ASSERT_FALSE(modified.empty());
  // If-None-Match compares weakly, so W/ plus the tag still matches, as does one hit in a list, or
  // a star. A date gives 304 when it is at or after Last-Modified: 2100 does, 1970 does not, and a
  // date that cannot be read is ignored.
  const std::vector<std::pair<studio_test::Headers, int>> cases = {
      {{{"If-None-Match", tag}}, 304},
      {{{"If-None-Match", "W/" + tag}}, 304},
      {{{"If-None-Match", "\"other\", " + tag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"other\""}}, 200},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}, 304},
      {{{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      // If-None-Match decides when both are sent.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
  };
  for (const auto& [headers, status] : cases) {
    SCOPED_TRACE(headers[0].second);
    const HttpResponse response = Get(path, headers);
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.header("etag"), tag);
    EXPECT_EQ(response.body, status == 304 ? "" : first.body);
  }
  // A file written anew has another tag: the old one no longer matches.
  WriteFile(lib_ / "static/assets/box.svg", "<svg/>");
  const HttpResponse changed = Get(path, {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "<svg/>");
  EXPECT_NE(changed.header("etag"), tag);
}

TEST_F(StaticTest, SingleRangesAnswerPartialContent) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // (i * 7) % 26 runs through all 26 letters before it repeats; i = 4 gives 28 % 26 = 2, the
  // letter c. A slice taken from a wrong offset therefore differs unless it is off by a multiple
  // of 26.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i * 7 % 26);
  WriteFile(lib_ / "static/assets/big.png", big);
  WriteFile(lib_ / "static/assets/empty.png", "");
  Start();
  const std::string small = ReadFile(lib_ / "static/assets/box.svg");
  const std::string tag = Get("/static/assets/box.svg").header("etag");
  // from and length stay 0 in the 416 cases, which are not compared with the file.
  struct Case {
    std::string file, range, if_range;
    int status;
    std::string content_range;
    std::size_t from = 0, length = 0;
  };
  const std::size_t n = small.size();
  const std::string size = std::to_string(n);
  // Both ends of a range count, so bytes=0-9 is 10 bytes. A last position past the end, even one
  // too big for 64 bits, is cut to n - 1; a suffix longer than the file gives all of it, still as
  // 206. A start at n or a suffix of 0 has no byte to give and answers 416.
  const std::vector<Case> cases = {
      {"box.svg", "bytes=0-9", "", 206, "bytes 0-9/" + size, 0, 10},
      {"box.svg", "bytes=10-", "", 206, "bytes 10-" + std::to_string(n - 1) + "/" + size, 10,
       n - 10},
      {"box.svg", "bytes=-5", "", 206,
       "bytes " + std::to_string(n - 5) + "-" + std::to_string(n - 1) + "/" + size, n - 5, 5},
      {"box.svg", "bytes=5-99999999999999999999", "", 206,
       "bytes 5-" + std::to_string(n - 1) + "/" + size, 5, n - 5},
      {"box.svg", "bytes=-99999", "", 206, "bytes 0-" + std::to_string(n - 1) + "/" + size, 0, n},
      {"box.svg", "bytes=" + size + "-", "", 416, "bytes */" + size},
      {"box.svg", "bytes=-0", "", 416, "bytes */" + size},
      {"empty.png", "bytes=0-", "", 416, "bytes */0"},
      // Whole files: several ranges, other units, bad syntax, a stale If-Range.
      {"box.svg", "bytes=0-1,4-5", "", 200, "", 0, n},
      {"box.svg", "items=0-1", "", 200, "", 0, n},
      {"box.svg", "bytes=9-3", "", 200, "", 0, n},
      {"box.svg", "bytes=0-9", "\"stale\"", 200, "", 0, n},
      {"box.svg", "bytes=0-9", tag, 206, "bytes 0-9/" + size, 0, 10},
      {"big.png", "bytes=1000000-2999999", "", 206,
       "bytes 1000000-2999999/" + std::to_string(big.size()), 1000000, 2000000},
      {"big.png", "", "", 200, "", 0, big.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.range + " " + c.if_range);
    studio_test::Headers headers;
    if (!c.range.empty()) headers.push_back({"Range", c.range});
    if (!c.if_range.empty()) headers.push_back({"If-Range", c.if_range});
    const HttpResponse response = Get("/static/assets/" + c.file, headers);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("content-range"), c.content_range);
    if (c.status == 416) {
      EXPECT_EQ(response.body, R"({"error":"Range Not Satisfiable"})");
      continue;
    }
    // empty.png needs no branch here, since its one case ends at the 416 above; a case that serves
    // it would need its own text to compare with.
    const std::string& whole = c.file == "big.png" ? big : small;
    EXPECT_EQ(response.header("content-length"), std::to_string(c.length));
    // EXPECT_TRUE on the comparison prints the size on failure, and not two bodies of up to 3 MiB.
    EXPECT_TRUE(response.body == whole.substr(c.from, c.length)) << response.body.size();
  }
}

// HEAD carries the headers of GET, Content-Length included, and no body.
TEST_F(StaticTest, HeadAnswersTheHeadersOfGet) {
  Start();
  for (const std::string target : {"/static/assets/box.svg", "/static/missing.svg", "/assets"}) {
    SCOPED_TRACE(target);
    HttpResponse get = Get(target);
    HttpResponse head = Http(host_->port(), "HEAD", target);
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.body, "");
    // Without this check, an empty HEAD body would prove nothing.
    EXPECT_FALSE(get.body.empty());
    // These two can differ from one response to the next, so they are dropped before the headers
    // are compared whole.
    for (const char* varying : {"date", "x-request-id"}) {
      get.headers.erase(varying);
      head.headers.erase(varying);
    }
    EXPECT_EQ(head.headers, get.headers);
  }
}

TEST_F(StaticTest, MethodsOtherThanGetAndHead) {
  Start();
  const HttpResponse post = Http(host_->port(), "POST", "/static/assets/box.svg");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, R"({"error":"Method Not Allowed"})");
  EXPECT_EQ(post.header("allow"), "GET, HEAD, OPTIONS");
  const HttpResponse options = Http(host_->port(), "OPTIONS", "/static/assets/box.svg");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.header("allow"), "GET, HEAD, OPTIONS");
}

TEST_F(StaticTest, MaxAgeAndTheRouteTurnedOff) {
  Start({"--static-max-age", "3600"});
  EXPECT_EQ(Get("/static/assets/box.svg").header("cache-control"), "max-age=3600");
  // The requests below go to this second host, started with other flags on the same library; its
  // 404 body is the one a missing file gets.
  Start({"--no-static"});
  const HttpResponse off = Get("/static/assets/box.svg");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.body, R"({"error":"Not Found"})");
  // The flag turns off the static files but not the listing, which still answers.
  EXPECT_EQ(Get("/assets").status, 200);
}

}  // namespace
