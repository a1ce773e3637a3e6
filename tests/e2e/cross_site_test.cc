// Pages of other origins and DNS-rebinding names against the real host:
// cross-site writes are refused, reads by other names too, and origins
// allowed with --allow-origin get CORS.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using studio_test::FormPart;
using studio_test::Headers;
using studio_test::Http;
using studio_test::HttpResponse;
using studio_test::TempDir;
using studio_test::WriteFile;

constexpr char kForbidden[] = R"({"error":"Forbidden"})";
constexpr char kMisdirected[] = R"({"error":"Misdirected Request"})";

// SetUp writes the library but starts no host; each test calls Start with its own flags, and host_
// can be used only after that. The icon's content shows whether an upload took effect: "old icon"
// before, "new icon" after.
class CrossSiteTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
    WriteFile(lib_ / "static/assets/icon.png", "old icon");
  }
  std::string Own() const { return "127.0.0.1:" + std::to_string(host_->port()); }

  // Uploads a new icon.png with `headers` (Host first when given).
  HttpResponse Upload(Headers headers) const {
    const std::string body = studio_test::MultipartBody({{"file", "new icon", "icon.png"}});
    // `headers` is a by-value copy, so adding the multipart type leaves the caller's list as it
    // was for its next request.
    headers.emplace_back("Content-Type", studio_test::MultipartContentType());
    return Http(host_->port(), "POST", "/api/studio/upload", headers, body);
  }
};

// Http() sends "Host: 127.0.0.1"; a second Host field would be the
// client's own mistake, so these cases keep to Origin and Sec-Fetch-Site.
TEST_F(CrossSiteTest, WritesFromOtherSitesAreRefusedAndChangeNothing) {
  Start();
  // Either field is enough to refuse a write: the fourth case has no Origin at all. "null" is what
  // browsers send for pages without an origin of their own, such as sandboxed frames.
  const std::vector<Headers> refused = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},
      {{"Origin", "http://127.0.0.1:1"}},  // another port is another origin
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "same-site"}},
  };
  for (const Headers& headers : refused) {
    SCOPED_TRACE(headers.front().first + ": " + headers.front().second);
    auto upload = Upload(headers);
    EXPECT_EQ(upload.status, 403);
    EXPECT_EQ(upload.body, kForbidden);
    // The status alone would not show that the file was left untouched before the refusal.
    EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/icon.png"), "old icon");

    Headers form = headers;
    // A plain HTML form can send this type to another site without a preflight, so the browser
    // would not hold the request back; the host has to refuse it.
    form.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    auto save = Http(host_->port(), "POST", "/api/studio/save-pack", form,
                     studio_test::UrlEncodedBody({{"packId", "p"}, {"assets", "[]"}}));
    EXPECT_EQ(save.status, 403);
    EXPECT_EQ(save.body, kForbidden);
    // Not even the packs directory is made, so the refusal comes before any of the save's work on
    // disk.
    EXPECT_FALSE(fs::exists(lib_ / "static/assets/packs"));
  }
  // Reads stay open to every page; without CORS the browser keeps the
  // answer from a page of another origin.
  auto read = Http(host_->port(), "GET", "/api/config", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(read.status, 200);
  // header() gives an empty string when the answer has no such field.
  EXPECT_EQ(read.header("access-control-allow-origin"), "");
}

TEST_F(CrossSiteTest, WritesFromTheHostsOwnPagesAndFromScriptsPass) {
  Start();
  const std::vector<Headers> passed = {
      {},  // curl and scripts send neither field
      {{"Origin", "http://" + Own()}, {"Sec-Fetch-Site", "same-origin"}},
      {{"Sec-Fetch-Site", "same-origin"}},
      {{"Sec-Fetch-Site", "none"}},  // typed into the address bar
  };
  for (const Headers& headers : passed) {
    // Put back in each round; otherwise "new icon" from the round before would hide an upload that
    // wrote nothing.
    WriteFile(lib_ / "static/assets/icon.png", "old icon");
    auto upload = Upload(headers);
    EXPECT_EQ(upload.status, 200) << upload.body;
    EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/icon.png"), "new icon");
  }
}

TEST_F(CrossSiteTest, AllowedOriginsGetCorsAndTheirPreflight) {
  Start({"--allow-origin", "http://studio.example:3000", "--allow-origin=https://Other.Example"});
  const std::string front_end = "http://studio.example:3000";
  // Sec-Fetch-Site: cross-site is refused on its own in the test above; here the allowed Origin
  // outweighs it.
  auto upload = Upload({{"Origin", front_end}, {"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(upload.status, 200) << upload.body;
  EXPECT_EQ(upload.header("access-control-allow-origin"), front_end);
  // Tells caches that the answer depends on Origin, so one made for this origin is not reused for
  // another.
  EXPECT_EQ(upload.header("vary"), "Origin");
  EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/icon.png"), "new icon");

  auto read = Http(host_->port(), "GET", "/api/config", {{"Origin", "https://other.example"}});
  EXPECT_EQ(read.header("access-control-allow-origin"), "https://other.example");

  // Browsers send this request by themselves before a cross-origin POST with a JSON body, and hold
  // the POST back unless the answer permits its method and headers.
  auto preflight = Http(host_->port(), "OPTIONS", "/api/studio/add",
                        {{"Origin", front_end},
                         {"Access-Control-Request-Method", "POST"},
                         {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), front_end);
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "OPTIONS, POST");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "Content-Type");
  EXPECT_EQ(preflight.header("access-control-max-age"), "600");

  // Any other origin gets no CORS and no write.
  auto other = Http(host_->port(), "OPTIONS", "/api/studio/add",
                    {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(other.header("access-control-allow-origin"), "");
  EXPECT_EQ(other.header("access-control-allow-methods"), "");
  // Vary is sent with a refusal too, or a cache could hand this answer without CORS to an allowed
  // origin.
  EXPECT_EQ(other.header("vary"), "Origin");
  EXPECT_EQ(Upload({{"Origin", "http://evil.example"}}).status, 403);
}

// A raw request with the given Host field; the answer's status line and body.
std::string WithHost(int port, const std::string& method, const std::string& target,
                     const std::string& host) {
  // Goes out with GET as well as POST. If a misdirected POST were served, it would register the id
  // "new".
  const std::string body = R"({"id":"new"})";
  const std::string answer = studio_test::RawExchange(
      port, method + " " + target + " HTTP/1.1\r\nHost: " + host +
                "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  if (answer.find("\r\n\r\n") == std::string::npos) return "no answer: " + answer;
  // Drops the header fields between the two parts, which gives for example "HTTP/1.1 200 OK {}".
  return answer.substr(0, answer.find("\r\n")) + " " + answer.substr(answer.find("\r\n\r\n") + 4);
}

TEST_F(CrossSiteTest, OtherHostNamesAreMisdirectedOnLoopback) {
  Start({"--server-name", "studio.lan"});
  const int port = host_->port();
  const std::string p = ":" + std::to_string(port);
  const std::string misdirected = std::string("HTTP/1.1 421 Misdirected Request ") + kMisdirected;
  // The last two begin with a loopback name, so a test of the prefix alone would let them through.
  // One element is an explicit std::string because a bare literal would keep the list's type from
  // being deduced.
  for (const std::string& host : {"evil.example" + p, std::string("evil.example"),
                                  "127.0.0.1.evil.example" + p, "localhost.evil" + p}) {
    EXPECT_EQ(WithHost(port, "GET", "/api/config", host), misdirected) << host;
    EXPECT_EQ(WithHost(port, "POST", "/api/studio/add", host), misdirected) << host;
  }
  // The document is as SetUp wrote it, so none of the four POSTs was carried out behind its 421.
  EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets.json"), R"({"assets":[],"categories":[]})");
  // Accepted are other 127.x addresses, localhost in any case, with a final dot or with a
  // subdomain, the IPv6 loopback in brackets, and the --server-name value in any case, with or
  // without a port.
  for (const std::string& host :
       {"127.0.0.1" + p, "127.3.2.1" + p, "localhost" + p, "LocalHost." + p, "app.localhost" + p,
        "[::1]" + p, "studio.lan" + p, std::string("Studio.LAN")}) {
    EXPECT_EQ(WithHost(port, "GET", "/api/config", host), "HTTP/1.1 200 OK {}") << host;
  }
}

// Behind a trusted proxy the page's origin is the proxy's scheme and host,
// which may have any port; the client is the one it names. Anybody else's
// X-Forwarded-* fields change nothing.
TEST_F(CrossSiteTest, ATrustedProxyTellsTheOriginAndTheClient) {
  Start({"--trusted-proxy", "127.0.0.1", "--server-name", "studio.example"});
  const Headers proxied = {{"X-Forwarded-Host", "studio.example:8443"},
                           {"X-Forwarded-Proto", "https"},
                           {"X-Forwarded-For", "203.0.113.7"},
                           {"Origin", "https://studio.example:8443"},
                           {"Sec-Fetch-Site", "same-origin"}};
  auto upload = Upload(proxied);
  EXPECT_EQ(upload.status, 200) << upload.body;
  EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/icon.png"), "new icon");
  // The same page over http is another origin.
  Headers other_scheme = proxied;
  other_scheme[3].second = "http://studio.example:8443";
  EXPECT_EQ(Upload(other_scheme).status, 403);
  std::string err;
  for (int i = 0; i < 50 && err.find("203.0.113.7 - ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    err = host_->Stderr();
  }
  EXPECT_NE(err.find("\n203.0.113.7 - - "), std::string::npos) << err;

  Start({"--server-name", "studio.example"});  // no proxy is trusted
  EXPECT_EQ(Upload(proxied).status, 403);
}

TEST(CrossSiteStartTest, BadOriginsAndNamesAreRefusedAtStart) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--allow-origin", "studio.example"},
        {"--allow-origin", "http://studio.example/app"},
        {"--allow-origin", "ftp://studio.example"},
        {"--server-name", ""},
        {"--trusted-proxy", "proxy.example"}}) {
    auto result = studio_test::RunHost(dir.path(), args);
    EXPECT_EQ(result.exit_status, 2) << args[1];
    EXPECT_NE(result.err.find(args[0]), std::string::npos) << result.err;
  }
}

}  // namespace
