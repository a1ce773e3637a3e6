// `cmake --install` into a fresh prefix: the installed host finds its module
// and page relative to itself and serves a copy of the installed sample
// library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::Http;
using studio_test::TempDir;

// The relative links of a Markdown text, as (path, anchor); an empty path
// is the text itself.
std::vector<std::pair<std::string, std::string>> RelativeLinks(const std::string& markdown) {
  std::vector<std::pair<std::string, std::string>> links;
  const std::regex link(R"(\]\(([^)#:]*)(?:#([^)]*))?\))");
  for (auto it = std::sregex_iterator(markdown.begin(), markdown.end(), link);
       it != std::sregex_iterator(); ++it) {
    // A link without an anchor leaves the second group unmatched, and its str() is then empty.
    links.emplace_back((*it)[1].str(), (*it)[2].str());
  }
  return links;
}

// The anchors that Markdown renderers make of a text's headings: lower
// case, punctuation dropped, spaces as hyphens.
std::vector<std::string> HeadingAnchors(const std::string& markdown) {
  std::vector<std::string> anchors;
  std::istringstream lines(markdown);
  std::string line;
  bool code = false;
  while (std::getline(lines, line)) {
    // A fence at the start of a line switches the state, so that a shell comment like "# build"
    // inside a code block is not taken for a heading.
    if (line.rfind("```", 0) == 0) code = !code;
    if (code || line.empty() || line[0] != '#') continue;
    std::string anchor;
    const std::size_t text = line.find_first_not_of("# ");
    if (text == std::string::npos) continue;
    for (char c : line.substr(text)) {
      // The cast matters: std::isalnum and std::tolower are undefined for negative values, which
      // bytes of UTF-8 text can be where char is signed. "## Set-up: the lib/ folder" becomes
      // "set-up-the-lib-folder".
      if (std::isalnum(static_cast<unsigned char>(c))) {
        anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (c == ' ' || c == '-') {
        anchor += '-';
      } else if (c == '_') {
        anchor += c;
      }
    }
    anchors.push_back(anchor);
  }
  return anchors;
}

TEST(InstallTest, TheInstalledHostServesTheInstalledSampleLibrary) {
  if (studio_test::Tested().windows) GTEST_SKIP() << "the installation is Linux's";
  TempDir prefix;
  // cmake --install takes a build tree, here the directory that holds the tested program.
  auto install =
      studio_test::RunProgram("cmake", prefix.path(),
                              {"--install", fs::path(STUDIO_HOST_PATH).parent_path().string(),
                               "--prefix", prefix.path().string()});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  for (const char* file : {"bin/studio-host", "share/doc/studio-host/README.md",
                           "share/studio-host/sample-library/static/assets.json",
                           "share/studio-host/web/index.html", "share/man/man1/studio-host.1.gz",
                           "etc/studio-host/studio-host.toml", "etc/logrotate.d/studio-host"}) {
    // An expectation, so one run names all the files that are not there.
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }
  // Every relative link of the installed documents leads to an installed
  // file, and to a heading of it where it names one.
  const fs::path doc = prefix / "share/doc/studio-host";
  std::vector<fs::path> documents = {doc / "README.md"};
  for (const auto& entry : fs::directory_iterator(doc / "docs")) {
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  }
  // Without this check an empty docs folder would pass, with only the README's links followed.
  EXPECT_GT(documents.size(), 1u) << "no documents installed in " << doc / "docs";
  for (const fs::path& document : documents) {
    const std::string markdown = studio_test::ReadFile(document);
    for (const auto& [target, anchor] : RelativeLinks(markdown)) {
      // Links resolve against the folder of the document that holds them: "../README.md" in docs/
      // leads to the README one level up.
      const fs::path linked = target.empty() ? document : document.parent_path() / target;
      EXPECT_TRUE(fs::is_regular_file(linked)) << document.filename() << " links " << target;
      // The anchor is looked up only in a file that exists; otherwise the expectation above has
      // already reported the link.
      if (anchor.empty() || !fs::is_regular_file(linked)) continue;
      EXPECT_THAT(HeadingAnchors(studio_test::ReadFile(linked)), testing::Contains(anchor))
          << document.filename() << " links " << target << "#" << anchor;
    }
  }
  // In lib/: the module below lib/<multiarch>/studio-host/, and the unit.
  std::vector<std::string> in_lib;
  // Directories are skipped and paths are taken relative to the prefix, which keeps the temporary
  // folder's name out of the comparison. ElementsAre wants exactly these two files, so anything
  // else installed under lib/ fails the test.
  for (const auto& entry : fs::recursive_directory_iterator(prefix / "lib")) {
    if (entry.is_regular_file())
      in_lib.push_back(fs::relative(entry.path(), prefix.path()).string());
  }
  std::sort(in_lib.begin(), in_lib.end());
  EXPECT_THAT(in_lib,
              testing::ElementsAre("lib/systemd/system/studio-host.service",
                                   testing::MatchesRegex("lib/[a-z0-9_]+-linux-gnu[a-z]*/"
                                                         "studio-host/libstudio_service\\.so")));

  // Whatever the host writes goes into this copy and leaves the installed sample as it was.
  TempDir library;
  fs::copy(prefix / "share/studio-host/sample-library", library.path(),
           fs::copy_options::recursive);
  const std::string config = (prefix / "etc/studio-host/studio-host.toml").string();
  // The installed configuration is first checked on its own, so an error in it shows with the
  // program's own message before a host is started with it.
  auto check = studio_test::RunProgram((prefix / "bin/studio-host").string(), library.path(),
                                       {"--config", config, "--check-config"});
  EXPECT_EQ(check.exit_status, 0) << check.err;
  // No argument here names the module or the page, so the requests below succeed only if the
  // installed program finds them itself.
  auto host = studio_test::HostProcess::StartProgram(
      {(prefix / "bin/studio-host").string()}, library.path(), {"--quiet", "--config", config});
  EXPECT_EQ(host->Stderr().find("warning"), std::string::npos) << host->Stderr();
  const auto listing = Http(host->port(), "GET", "/assets");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.json().find("packs")->as_array().size(), 2u);
  EXPECT_EQ(Http(host->port(), "GET", "/").status, 200);  // the installed page
  EXPECT_EQ(Http(host->port(), "GET", "/readyz").status, 200);
}

}  // namespace
