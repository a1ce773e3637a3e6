// The texts of 500 answers name the library's paths relative to its root,
// the working directory, and never the server's own folders.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "studio/json/writer.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::Call;
using studio_test::FormRequest;
using studio_test::NativePath;
using studio_test::TempDir;
using studio_test::WriteFile;

// Puts a file where a route needs a folder, or a folder where it needs a file, and checks how the
// resulting 500 answer names the path. The one test walks a table of routes in a temporary working
// directory. The message has to begin with the relative path and must not contain the temporary
// directory's name.
class FailureMessagesTest : public testing::Test {
 protected:
  TempDir dir_;
  studio_test::ScopedCwd cwd_{dir_.path()};
  // As the host reports it: absolute.
  const studio::Application app_{studio_test::Utf8Text(dir_ / "static")};
};

TEST_F(FailureMessagesTest, FiveHundredsNameLibraryPaths) {
  struct Case {
    std::string what;
    // Run just before the call, not when the table is built, so each obstacle appears in its turn.
    std::function<void()> prepare;
    std::function<studio::Response()> call;
    std::string message_start;  // generic form
  };
  // The cases share one directory and nothing is cleared between them, so their obstacles must not
  // overlap: the pack cases use the separate ids p and q.
  const std::vector<Case> cases = {
      {"save-pack, a file where the pack folder goes",
       [&] { WriteFile(dir_ / "static/assets/packs/p", "F"); },
       [&] {
         return Call("save_pack", FormRequest({{"packId", "p"}, {"assets", "[]"}}), app_);
       },
       "static/assets/packs/p"},
      {"load-pack, a folder where the manifest goes",
       [&] { fs::create_directories(dir_ / "static/assets/packs/q/package.json"); },
       [&] {
         studio::Request request;
         request.set_path_param("pack_id", "q");
         return Call("load_pack", request, app_);
       },
       "static/assets/packs/q/package.json"},
      {"help, a file where the manual goes", [&] { WriteFile(dir_ / "manual", "not a folder"); },
       [&] { return Call("list_help_files"); }, "manual"},
      {"config, a folder where the configuration goes",
       [&] { fs::create_directories(dir_ / "config.json"); }, [&] { return Call("get_config"); },
       "config.json"},
      {"registration, a folder where the catalogue goes",
       [&] { fs::create_directories(dir_ / "static/assets.json"); },
       [&] {
         studio::Request request;
         request.set_json(studio_test::Json(R"({"id":"a"})"));
         return Call("add_asset_definition", request);
       },
       "static/assets.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const studio::Response response = c.call();
    EXPECT_EQ(response.status, 500);
    // The pack routes answer {"success": false, "message": ...}, the others
    // {"error": ...}.
    const studio::json::Value* message = response.body.find("message");
    if (message == nullptr) message = response.body.find("error");
    // Stops the test before a null pointer is read, and shows the whole body instead.
    ASSERT_NE(message, nullptr) << studio::json::WriteCompact(response.body);
    const std::string& text = message->as_string();
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind(NativePath(c.message_start) + ": ", 0), 0u) << text;
    // The directory's last component is enough to look for: an absolute path into it would contain
    // that name.
    EXPECT_EQ(text.find(studio_test::Utf8Text(dir_.path().filename())), std::string::npos) << text;
  }
}

}  // namespace
