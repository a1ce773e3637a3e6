// The README's curl examples, run as written against a fresh copy of the
// sample library, so that a reader who tries them gets answers, not refusals.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::HostProcess;
using studio_test::ReadFile;
using studio_test::TempDir;
using studio_test::WriteFile;

// The curl commands of the README's first shell block after `heading`, with
// continuation lines joined.
std::vector<std::string> CurlExamples(const std::string& readme, const std::string& heading) {
  // The newlines on both sides make the heading match as a whole line, so "### Routes" or a
  // mention within a sentence does not count.
  const std::size_t section = readme.find("\n" + heading + "\n");
  if (section == std::string::npos) return {};
  const std::size_t open = readme.find("```sh\n", section);
  const std::size_t close = readme.find("\n```", open + 1);
  // The opening fence "```sh" and its newline are 6 characters, so the block starts at open + 6
  // and ends before the newline in front of the closing fence.
  std::istringstream block(readme.substr(open + 6, close - open - 6));
  std::vector<std::string> commands;
  std::string line;
  bool continued = false;
  while (std::getline(block, line)) {
    // Only the backslash is dropped and the next line is appended as it stands, so the blanks
    // around the break keep the arguments apart.
    const bool continues = !line.empty() && line.back() == '\\';
    if (continues) line.pop_back();
    if (continued) {
      commands.back() += line;
    } else if (line.rfind("curl ", 0) == 0) {
      commands.push_back(line);
    }
    // Requiring a command here keeps commands.back() from being called on an empty list when a
    // continued line comes before the first curl.
    continued = continues && !commands.empty();
  }
  return commands;
}

TEST(ReadmeExamplesTest, RouteExamplesSucceedOnTheSampleLibrary) {
  const std::string readme = ReadFile(fs::path(STUDIO_SOURCE_DIR) / "README.md");
  const std::vector<std::string> commands = CurlExamples(readme, "## Routes");
  // Without this check, a renamed heading would leave no commands and the loop below would pass
  // without running anything.
  ASSERT_GE(commands.size(), 7u) << "no curl examples found under ## Routes";

  // The examples upload and save, so they work on a copy and leave the sample in the source tree
  // unchanged.
  TempDir library;
  fs::copy(fs::path(STUDIO_SOURCE_DIR) / "examples/library", library.path(),
           fs::copy_options::recursive);
  auto host = HostProcess::Start(library.path());
  TempDir client;  // the images the examples upload
  WriteFile(client / "icon.png", "PNG-ICON");
  WriteFile(client / "box.png", "PNG-BOX");

  const std::string from = "http://127.0.0.1:8080";
  const std::string to = "http://127.0.0.1:" + std::to_string(host->port());
  for (std::string command : commands) {
    // The README names port 8080, while the host under test listens on a port of its own.
    for (std::size_t at = command.find(from); at != std::string::npos; at = command.find(from))
      command.replace(at, from.size(), to);
    // The added options go after the README's command. An empty "Expect:" stops curl from waiting
    // for a 100 Continue, and -w prints the status code on a line of its own after the body, where
    // the code below splits it off.
    auto run = studio_test::RunProgram(
        "sh", client.path(),
        {"-c", command + " -sS --max-time 20 -H 'Expect:' -w '\\n%{http_code}'"});
    EXPECT_EQ(run.exit_status, 0) << command << "\n" << run.err;
    const std::size_t last = run.out.rfind('\n');
    ASSERT_NE(last, std::string::npos) << command;
    EXPECT_EQ(run.out.substr(last + 1), "200") << command << "\n" << run.out;
    // A 200 is not enough: the output must not contain an "error" field either.
    EXPECT_EQ(run.out.find("\"error\""), std::string::npos) << command << "\n" << run.out;
  }
  EXPECT_EQ(ReadFile(library / "static/assets/icon.png"), "PNG-ICON");
  EXPECT_EQ(ReadFile(library / "static/assets/packs/shapes/box.png"), "PNG-BOX");
}

}  // namespace
