// The README as a newcomer meets it: short enough to read, and its curl
// examples run as written, from the top of the source tree, against the
// copy of the sample library that `make run` serves; `make reset-sample`
// puts that copy back so that they run again.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::HostProcess;
using studio_test::ListTree;
using studio_test::ReadFile;
using studio_test::TempDir;

const fs::path kSource = STUDIO_SOURCE_DIR;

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

struct Answer {
  int exit_status;
  std::string status;  // the HTTP status curl saw
  std::string body;
  std::string err;
};

// Runs `command` from `cwd`, the top of the source tree unless told,
// aimed at `port`.
Answer RunExample(std::string command, int port, const fs::path& cwd = kSource) {
  const std::string from = "http://127.0.0.1:8080";
  const std::string to = "http://127.0.0.1:" + std::to_string(port);
  for (std::size_t at = command.find(from); at != std::string::npos; at = command.find(from))
    command.replace(at, from.size(), to);
  auto run = studio_test::RunProgram(
      "sh", cwd, {"-c", command + " -sS --max-time 20 -H 'Expect:' -w '\\n%{http_code}'"});
  const std::size_t last = run.out.rfind('\n');
  if (last == std::string::npos) return {run.exit_status, "", run.out, run.err};
  return {run.exit_status, run.out.substr(last + 1), run.out.substr(0, last), run.err};
}

// `make reset-sample` with the working copy at `sample`.
void ResetSample(const fs::path& sample) {
  auto make = studio_test::RunProgram(
      "make", kSource, {"--no-print-directory", "reset-sample", "SAMPLE_DIR=" + sample.string()});
  ASSERT_EQ(make.exit_status, 0) << make.out << make.err;
}

TEST(ReadmeExamplesTest, TheReadmeIsShort) {
  const std::string readme = ReadFile(kSource / "README.md");
  EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 300);
}

// make run's script makes its copy once and says which folder it serves.
TEST(ReadmeExamplesTest, MakeRunNamesTheFolderItServes) {
  TempDir build;
  const fs::path sample = build / "sample-library";
  const std::string host_dir = fs::path(STUDIO_HOST_PATH).parent_path().string();
  auto run = studio_test::RunProgram((kSource / "scripts/run-sample.sh").string(), kSource,
                                     {host_dir, sample.string(), "--version"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "make run: serving " + sample.string() +
                ", a copy of examples/library (make reset-sample restores it)");
  EXPECT_NE(run.out.find("\nstudio-host "), std::string::npos) << run.out;  // its --version
  EXPECT_EQ(ListTree(sample), ListTree(kSource / "examples/library"));
  studio_test::WriteFile(sample / "static/assets/added.svg", "<svg/>");
  run = studio_test::RunProgram((kSource / "scripts/run-sample.sh").string(), kSource,
                                {host_dir, sample.string(), "--version"});
  EXPECT_TRUE(fs::exists(sample / "static/assets/added.svg"));  // kept between runs
}

// make test's lines fit a terminal of 100 columns, whatever the names; a
// failing test shows its whole name and all it printed.
TEST(ReadmeExamplesTest, MakeTestPrintsShortLinesAndFailuresInFull) {
  TempDir suite;
  const std::string long_name =
      "Suite/ALongParameterisedTest.ItsCaseNamedByItsValue/" + std::string(200, 'x');
  studio_test::WriteFile(
      suite / "CTestTestfile.cmake",
      "add_test(" + long_name +
          " true)\n"
          "add_test(Fails sh -c \"echo the whole reason of the failure; exit 3\")\n");
  auto run = studio_test::RunProgram((kSource / "scripts/run-ctest.sh").string(), kSource,
                                     {suite.path().string(), "2"});
  EXPECT_NE(run.exit_status, 0) << run.out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
  EXPECT_NE(run.out.find("Passed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Failed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the whole reason of the failure"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" - Fails (Failed)"), std::string::npos) << run.out;  // the summary
}

TEST(ReadmeExamplesTest, RouteExamplesRunAsWrittenAndAgainAfterAReset) {
  const std::vector<std::string> commands =
      CurlExamples(ReadFile(kSource / "README.md"), "## Routes");
  ASSERT_GE(commands.size(), 7u) << "no curl examples found under ## Routes";

  TempDir build;
  const fs::path sample = build / "sample-library";
  ResetSample(sample);
  EXPECT_EQ(ListTree(sample), ListTree(kSource / "examples/library"));
  {
    auto host = HostProcess::Start(sample);
    for (const std::string& command : commands) {
      const Answer answer = RunExample(command, host->port());
      EXPECT_EQ(answer.exit_status, 0) << command << "\n" << answer.err;
      EXPECT_EQ(answer.status, "200") << command << "\n" << answer.body;
      EXPECT_EQ(answer.body.find("\"error\""), std::string::npos) << command << "\n" << answer.body;
    }
    EXPECT_EQ(ReadFile(sample / "static/assets/icon.png"),
              ReadFile(kSource / "examples/uploads/icon.png"));
    EXPECT_EQ(ReadFile(sample / "static/assets/packs/shapes/box.png"),
              ReadFile(kSource / "examples/uploads/box.png"));
    // A browser draws an SVG image only when its root is in the SVG namespace.
    auto svg = studio_test::RunProgram(
        "python3", sample,
        {"-c", "import sys, xml.etree.ElementTree as t; print(t.parse(sys.argv[1]).getroot().tag)",
         "static/assets/packs/shapes/star.svg"});
    EXPECT_EQ(svg.out, "{http://www.w3.org/2000/svg}svg\n") << svg.err;

    // Run twice, the registration finds its id taken.
    std::vector<std::string> second;
    for (const std::string& command : commands)
      second.push_back(RunExample(command, host->port()).status);
    EXPECT_NE(std::find(second.begin(), second.end(), "400"), second.end());
  }
  ResetSample(sample);
  EXPECT_EQ(ListTree(sample), ListTree(kSource / "examples/library"));
  auto host = HostProcess::Start(sample);
  for (const std::string& command : commands)
    EXPECT_EQ(RunExample(command, host->port()).status, "200") << command;
}

// The examples of the library's own routes, from a folder of their own:
// each answers 200, and together they leave what their page says.
TEST(ReadmeExamplesTest, LibraryRouteExamplesRunAsWritten) {
  const std::vector<std::string> commands =
      CurlExamples(ReadFile(kSource / "docs/library-routes.md"), "## Examples");
  ASSERT_EQ(commands.size(), 8u) << "the curl examples of docs/library-routes.md";
  TempDir build;
  TempDir folder;
  const fs::path sample = build / "sample-library";
  ResetSample(sample);
  auto host = HostProcess::Start(sample);
  for (const std::string& command : commands) {
    const Answer answer = RunExample(command, host->port(), folder.path());
    EXPECT_EQ(answer.exit_status, 0) << command << "\n" << answer.err;
    EXPECT_EQ(answer.status, "200") << command << "\n" << answer.body;
    EXPECT_EQ(answer.body.find("\"error\""), std::string::npos) << command << "\n" << answer.body;
  }
  const std::string catalogue = ReadFile(sample / "static/assets.json");
  EXPECT_NE(catalogue.find("\"label\": \"Crate\""), std::string::npos);
  EXPECT_EQ(catalogue.find("\"id\": \"note\""), std::string::npos);
  EXPECT_TRUE(fs::exists(sample / "static/assets/packs/network-kit/package.json"));
  EXPECT_EQ(ReadFile(sample / "static/assets/packs/flow-copy/decision.svg"),
            ReadFile(sample / "static/assets/packs/flow-kit/decision.svg"));
  EXPECT_TRUE(fs::exists(folder / "flow-kit.zip"));
}

}  // namespace
