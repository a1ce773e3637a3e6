// How the real host reads request bodies before a handler sees them: a JSON
// route refuses any other type, text that is not UTF-8 is refused rather
// than mended, filename* wins over filename, a NUL in a file name reaches
// the handler, and client text in the host's log lines is escaped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using studio_test::kBoundary;
using studio_test::MultipartContentType;
using studio_test::ReadFile;
using studio_test::WriteFile;

constexpr char kCatalogue[] = R"({"assets":[],"categories":[]})";

// A multipart body of parts given by their Content-Disposition parameters
// after "form-data; " and their content.
std::string RawMultipart(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [disposition, content] : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; " + disposition +
            "\r\n\r\n" + content + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

class RequestParsingTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", kCatalogue);
    fs::create_directories(lib_ / "static/assets");
    Start();
  }
};

// Whatever else is wrong with it, a body not declared as JSON is 415 for
// the registration, and the catalogue stays as it was.
TEST_F(RequestParsingTest, RegistrationRefusesEveryBodyThatIsNotJson) {
  struct Case {
    std::string content_type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"multipart/form-data", R"({"id":"x"})"},  // no boundary
      {MultipartContentType(), "garbage"},      {"application/x-www-form-urlencoded", "id=%FF"},
      {"text/plain", R"({"id":"x"})"},          {"", R"({"id":"x"})"},
  };
  for (const Case& c : cases) {
    auto response = Post("/api/studio/add", c.content_type, c.body);
    EXPECT_EQ(response.status, 415) << c.content_type;
    EXPECT_EQ(response.body, R"({"error":"Unsupported Media Type"})") << c.content_type;
  }
  EXPECT_EQ(ReadFile(lib_ / "static/assets.json"), kCatalogue);
}

// Text that is not UTF-8 is refused with the host's 400: mended with
// U+FFFD, two different names would become one and the second upload would
// replace the first.
TEST_F(RequestParsingTest, TextThatIsNotUtf8IsRefused) {
  struct Case {
    std::string target;
    std::string content_type;
    std::string body;
    std::string error;
  };
  const std::string multipart = MultipartContentType();
  const std::vector<Case> cases = {
      {"/api/studio/upload", multipart,
       RawMultipart({{"name=\"file\"; filename=\"a\xFF.png\"", "1"}}),
       "a multipart file name is not UTF-8"},
      {"/api/studio/upload", multipart,
       RawMultipart({{"name=\"file\"; filename*=UTF-8''a%FE.png", "2"}}),
       "a multipart file name is not UTF-8"},
      {"/api/studio/upload", multipart,
       RawMultipart({{"name=\"fi\xC3le\"; filename=\"a.png\"", "3"}}),
       "a multipart part name is not UTF-8"},
      {"/api/studio/save-pack", multipart,
       RawMultipart({{"name=\"packId\"", "p\xFF"}, {"name=\"assets\"", "[]"}}),
       "a multipart field is not UTF-8"},
      {"/api/studio/save-pack", "application/x-www-form-urlencoded", "packId=p%FF&assets=%5B%5D",
       "a form field is not UTF-8"},
      {"/api/studio/save-pack", "application/x-www-form-urlencoded", "pack%C0Id=p&assets=%5B%5D",
       "a form field name is not UTF-8"},
  };
  for (const Case& c : cases) {
    auto response = Post(c.target, c.content_type, c.body);
    EXPECT_EQ(response.status, 400) << c.error;
    EXPECT_EQ(response.body, R"({"error":"Bad Request: )" + c.error + "\"}") << c.body;
  }
  EXPECT_TRUE(fs::is_empty(lib_ / "static/assets"));
}

TEST_F(RequestParsingTest, FileNameStarWinsOverFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"filename=\"plain.png\"; filename*=UTF-8''%C3%A9t%C3%A9.png", "été.png"},
      {"filename*=utf-8'en'%E2%82%AC.png; filename=\"plain.png\"", "€.png"},
      {"filename=\"plain.png\"; filename*=ISO-8859-1''caf%E9.png", "café.png"},
      // A charset it cannot read leaves the plain name.
      {"filename=\"plain.png\"; filename*=KOI8-R''%C1.png", "plain.png"},
  };
  for (const auto& [parameters, stored] : cases) {
    auto response = Post("/api/studio/upload", MultipartContentType(),
                         RawMultipart({{"name=\"file\"; " + parameters, "bytes"}}));
    EXPECT_EQ(response.status, 200) << parameters;
    EXPECT_EQ(response.body, R"({"success":true,"path":")" + stored + "\"}");
    EXPECT_EQ(ReadFile(lib_ / "static/assets" / studio_test::Utf8Path(stored)), "bytes");
  }
}

// A NUL in a quoted file name is an unusable name, as in filename*: the
// upload answers "No selected file", and a pack save treats such an upload
// as it treats the same name sent in filename*.
TEST_F(RequestParsingTest, NulInAQuotedFileNameIsAnUnusableName) {
  for (const std::string& parameter :
       {std::string("filename=\"a\0b.png\"", 18), std::string("filename*=UTF-8''a%00b.png")}) {
    auto upload = Post("/api/studio/upload", MultipartContentType(),
                       RawMultipart({{"name=\"file\"; " + parameter, "x"}}));
    EXPECT_EQ(upload.status, 400);
    EXPECT_EQ(upload.body, R"({"error":"No selected file"})");
  }
  EXPECT_TRUE(fs::is_empty(lib_ / "static/assets"));
  std::vector<std::string> answers;
  for (const std::string& parameter :
       {std::string("filename=\"a\0b.png\"", 18), std::string("filename*=UTF-8''a%00b.png")}) {
    answers.push_back(Post("/api/studio/save-pack", MultipartContentType(),
                           RawMultipart({{"name=\"packId\"", "p"},
                                         {"name=\"assets\"", R"([{"id":"x"}])"},
                                         {"name=\"file_x\"; " + parameter, "image"}}))
                          .body);
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// The detail of a 500 names the client's file name; a line end or an
// escape sequence in it cannot forge or garble a log line.
TEST_F(RequestParsingTest, ClientNamesInLogLinesAreEscaped) {
  if (studio_test::Tested().windows) {
    GTEST_SKIP() << "a Windows host refuses such a name as unusable before it is stored";
  }
  fs::remove(lib_ / "static/assets");  // uploads then fail: the host's 500
  auto response =
      Post("/api/studio/upload", MultipartContentType(),
           RawMultipart(
               {{"name=\"file\"; filename*=UTF-8''a%0Astudio-host%3A%20forged%1B%5B2J.png", "x"}}));
  EXPECT_EQ(response.status, 500);
  const std::string err = host_->Stderr();
  EXPECT_EQ(err.find("\nstudio-host: forged"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_NE(err.find("a\\x0Astudio-host: forged\\x1B[2J.png"), std::string::npos) << err;
}

}  // namespace
