// Registration and upload through studio-host over HTTP on 127.0.0.1.

#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "routes/storage/library_layout.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/host_fixture.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::WriteCompact;
using studio_test::EntryNames;
using studio_test::FormPart;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::IsOk;
using studio_test::PostMultipart;
using studio_test::ReadFile;
using studio_test::TempDir;
using studio_test::WriteFile;

// The explicit length of 14 keeps the bytes after the NUL, since a plain literal would end there
// with 8. The CR LF and two dashes near the end look like the start of a multipart delimiter, so
// an upload parser that stops at them instead of at the whole boundary would cut the image short.
const std::string kImage("\x89PNG\r\n\x1a\n\0\r\n--x", 14);

// Returns the response unchecked, so the same helper serves accepted and refused registrations;
// Storm calls it from several threads at once.
studio_test::HttpResponse PostJson(int port, const std::string& body,
                                   const std::string& content_type = "application/json") {
  return Http(port, "POST", "/api/studio/add", {{"Content-Type", content_type}}, body);
}

// Runs curl, which must be on PATH, and returns what it prints.
std::string Curl(const std::string& args) {
  // The string goes through the shell, so callers must quote file names, semicolons and
  // backslashes themselves. With -sS curl prints no progress but still reports errors on stderr,
  // which the pipe does not capture: a failed run shows up as an unexpected result string.
  FILE* pipe = ::popen(("curl -sS " + args).c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run curl");
  std::string out;
  char buf[4096];
  // Appending by count keeps NUL bytes; a read of 0 bytes ends the loop.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The assets folder exists before the host starts, but no assets.json does; tests that compare the
// catalogue byte for byte write their own first. Eight threads let the storm's clients be served
// side by side.
class LibraryTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    fs::create_directories(lib_ / "static/assets");
    Start({"--threads", "8"});
  }
};

TEST_F(LibraryTest, MultipartUploads) {
  struct Case {
    std::vector<FormPart> parts;
    int status;
    std::string body;
  };
  // The first two cases keep what follows the last slash or backslash of the client's name. The
  // others tell apart an empty file name, which is a file part with nothing selected, from no file
  // name at all (nullopt), which makes the part an ordinary field, and from a file under another
  // part name.
  const Case cases[] = {
      {{{"note", "ignored", std::nullopt}, {"file", kImage, "../icon.png"}},
       200,
       R"({"success":true,"path":"icon.png"})"},
      {{{"file", kImage, "C:\\images\\logo.png"}}, 200, R"({"success":true,"path":"logo.png"})"},
      {{{"file", "", ""}}, 400, R"({"error":"No selected file"})"},  // no file chosen
      {{{"file", "icon.png", std::nullopt}}, 400, R"({"error":"No file part"})"},
      {{{"image", kImage, "icon.png"}}, 400, R"({"error":"No file part"})"},
  };
  for (const Case& c : cases) {
    auto response = PostMultipart(port(), "/api/studio/upload", c.parts);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.body, c.body);
  }
  // The exact listing also shows that the three refused uploads stored nothing.
  EXPECT_EQ(EntryNames(lib_ / "static/assets"),
            (std::vector<std::string>{studio::storage::kLockFileName, "icon.png", "logo.png"}));
  EXPECT_EQ(ReadFile(lib_ / "static/assets/icon.png"), kImage);
  // A body that is not multipart has no uploaded files.
  auto json = Http(port(), "POST", "/api/studio/upload", {{"Content-Type", "application/json"}},
                   R"({"file":"x"})");
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(json.body, R"({"error":"No file part"})");
}

TEST_F(LibraryTest, UploadsFromCurl) {
  WriteFile(lib_ / "picture.bin", kImage);
  const std::string url = " http://127.0.0.1:" + std::to_string(port()) + "/api/studio/upload";
  // The single quote opened here is closed by the callers, which lets the second upload put
  // ;filename=... inside the same shell word, where its semicolon and backslashes stay literal.
  const std::string file = "'file=@" + (lib_ / "picture.bin").string();
  EXPECT_EQ(Curl("-F " + file + "'" + url), R"({"success":true,"path":"picture.bin"})");
  EXPECT_EQ(Curl("-F " + file + ";filename=C:\\images\\icon.png'" + url),
            R"({"success":true,"path":"icon.png"})");
  // Without an @, curl sends an ordinary field with no file name, hence "No file part" rather than
  // "No selected file".
  EXPECT_EQ(Curl("-F 'file=' " + url), R"({"error":"No file part"})");
  EXPECT_EQ(ReadFile(lib_ / "static/assets/icon.png"), kImage);
  EXPECT_EQ(ReadFile(lib_ / "static/assets/picture.bin"), kImage);
}

TEST_F(LibraryTest, UploadStorageFailureIsTheHostsError) {
  // This removes a folder only while it is empty, so it must come before any upload.
  fs::remove(lib_ / "static/assets");
  auto response = PostMultipart(port(), "/api/studio/upload", {{"file", kImage, "icon.png"}});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error":"Internal Server Error"})");
  // The client gets a generic message; the operation and the path it failed on go to the host's
  // stderr.
  EXPECT_NE(host_->Stderr().find("upload_asset failed: " +
                                 studio_test::HostLoggedPath("static/assets/icon.png")),
            std::string::npos)
      << host_->Stderr();
  // The failed upload neither recreates the folder nor leaves a temporary beside it.
  EXPECT_EQ(EntryNames(lib_ / "static"), std::vector<std::string>{});
}

TEST_F(LibraryTest, RegistersAndListsTheRecord) {
  auto added = PostJson(port(), R"({"id":"n1","label":"Note","views":{"icon":"icon.png"}})");
  EXPECT_EQ(added.status, 200);
  EXPECT_EQ(added.body, R"({"success":true})");
  // The id alone decides: this record lacks the label and views of the first and is still a
  // duplicate.
  auto again = PostJson(port(), R"({"id":"n1"})");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, R"({"error":"Asset ID already exists"})");
  EXPECT_EQ(
      Http(port(), "GET", "/assets").body,
      R"({"assets":[{"id":"n1","label":"Note","views":{"icon":"icon.png"}}],"categories":[],"packs":[]})");
}

// HTTP lets a media type carry empty parameters; they declare JSON all
// the same, and a form's boundary is found beside them.
TEST_F(LibraryTest, EmptyParametersLeaveTheMediaType) {
  WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
  int n = 0;
  for (const char* type : {"application/json;", "application/json ;", "application/json; ",
                           "application/json;;charset=utf-8", "application/json; ; charset=utf-8;",
                           "Application/JSON;charset=\"a;;b\";"}) {
    // Ids run from e0 to e5, because a repeated id would answer 400 whatever the content type.
    const std::string id = "e" + std::to_string(n++);
    auto added = PostJson(port(), R"({"id":")" + id + "\"}", type);
    EXPECT_EQ(added.status, 200) << type << ": " << added.body;
  }
  fs::create_directories(lib_ / "static/assets");
  const std::string boundary = "b0undary";
  auto upload =
      Http(port(), "POST", "/api/studio/upload",
           {{"Content-Type", "multipart/form-data;; boundary=" + boundary + ";"}},
           "--" + boundary +
               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"e.png\"\r\n\r\n"
               "PNG\r\n--" +
               boundary + "--\r\n");
  EXPECT_EQ(upload.status, 200) << upload.body;
  EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/e.png"), "PNG");
}

TEST_F(LibraryTest, BodiesTheHostCannotSupplyLeaveTheCatalogue) {
  const std::string catalogue = R"({"assets":[],"categories":[]})";
  WriteFile(lib_ / "static/assets.json", catalogue);
  auto plain = PostJson(port(), R"({"id":"a"})", "text/plain");
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.body, R"({"error":"Unsupported Media Type"})");
  auto untyped = Http(port(), "POST", "/api/studio/add", {}, R"({"id":"a"})");
  EXPECT_EQ(untyped.status, 415);
  // A leading zero slips past no pass of the reader.
  const std::string leading_zero = R"({"id":"q","n":[1e999, 0)" + std::string(320, '1') + "]}";
  // In turn: a cut-off object, a second value after the first, an empty body, and a number with a
  // leading zero placed after one too large for a double.
  for (const std::string& broken :
       {std::string("{\"id\":"), std::string("{\"id\":1} {}"), std::string(), leading_zero}) {
    auto response = PostJson(port(), broken);
    EXPECT_EQ(response.status, 400) << broken;
    EXPECT_EQ(response.json().as_object().begin()->name, "error") << response.body;
  }
  // Offset 23 is the first 1 after the leading zero: the text up to and including that 0 fills
  // offsets 0 to 22, so the 0 is read as a complete element and a comma or bracket is due next.
  EXPECT_EQ(PostJson(port(), leading_zero).body,
            "{\"error\":\"Failed to decode JSON object: JSON parse error at offset 23: Missing a "
            "comma or ']' after an array element.\"}");
  EXPECT_EQ(PostJson(port(), R"({"label":"no id"})").body,
            R"({"error":"Invalid asset definition"})");
  EXPECT_EQ(ReadFile(lib_ / "static/assets.json"), catalogue);
}

// Every client registers its own records and all of them try one shared id:
// each own record lands once, the shared one exactly once, and the catalogue
// still parses.
void Storm(const std::vector<int>& ports, int clients_per_port, int records_per_client,
           const fs::path& lib) {
  std::atomic<int> added{0};
  std::atomic<int> shared_added{0};
  std::atomic<int> shared_refused{0};
  std::vector<std::thread> clients;
  for (int port : ports) {
    for (int c = 0; c < clients_per_port; ++c) {
      // The port and client number are copied because the loops move on while the thread runs; the
      // rest is captured by reference, which holds because the threads are joined before this
      // function returns.
      clients.emplace_back([&, port, c] {
        for (int i = 0; i < records_per_client; ++i) {
          // The port is part of the id so that clients of two hosts never collide by accident.
          const std::string id =
              std::to_string(port) + "-" + std::to_string(c) + "-" + std::to_string(i);
          if (PostJson(port, R"({"id":")" + id + R"(","label":"r"})").status == 200) ++added;
          // Each client tries the shared id once, midway through its own records: with 25 records,
          // at i = 12.
          if (i == records_per_client / 2) {
            const int status = PostJson(port, R"({"id":"shared"})").status;
            if (status == 200) ++shared_added;
            if (status == 400) ++shared_refused;
          }
        }
      });
    }
  }
  for (auto& client : clients) client.join();

  // Both storms come to 8 clients of 25 records: 200 own records, one shared success and 7
  // refusals. Any status other than 200 or 400 is counted nowhere and so breaks these sums.
  const int clients_total = static_cast<int>(ports.size()) * clients_per_port;
  EXPECT_EQ(added.load(), clients_total * records_per_client);
  EXPECT_EQ(shared_added.load(), 1);
  EXPECT_EQ(shared_refused.load(), clients_total - 1);

  auto catalogue = studio::json::Parse(ReadFile(lib / "static/assets.json"));
  ASSERT_THAT(catalogue, IsOk());
  std::set<std::string> ids;
  for (const auto& record : catalogue->find("assets")->as_array())
    ids.insert(record.find("id")->as_string());
  // The set drops duplicates, so 201 distinct ids prove that no record was lost, and an array of
  // the same length that none was written twice.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(clients_total * records_per_client + 1));
  EXPECT_EQ(catalogue->find("assets")->as_array().size(), ids.size());
  // No lock file and no temporary is left in the library.
  EXPECT_EQ(EntryNames(lib / "static"),
            (std::vector<std::string>{studio::storage::kLockFileName, "assets", "assets.json"}));
}

TEST_F(LibraryTest, RegistrationStormFromEightThreads) { Storm({port()}, 8, 25, lib_.path()); }

TEST_F(LibraryTest, RegistrationStormFromTwoHostProcesses) {
  // Two processes share no memory, so a lock held inside one host could not keep their catalogue
  // updates apart; they have to coordinate through the library folder.
  auto second = HostProcess::Start(lib_.path(), {"--threads", "4"});
  Storm({port(), second->port()}, 4, 25, lib_.path());
}

}  // namespace
