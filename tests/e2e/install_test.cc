// `cmake --install` into a fresh prefix: the installed host finds its module
// and page relative to itself and serves a copy of the installed sample
// library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::Http;
using studio_test::TempDir;

// Installs the build into an empty prefix, checks which files arrived, then runs the installed
// program on a copy of the installed samples. Each stage relies on the one before, so a failed
// install ends the test with the installer's output. The file checks come first, which tells a
// missing file apart from a host that cannot find it.
TEST(InstallTest, TheInstalledHostServesTheInstalledSampleLibrary) {
  if (studio_test::Tested().windows) GTEST_SKIP() << "the installation is Linux's";
  TempDir prefix;
  // The build tree is taken to be the folder that holds the tested host binary.
  auto install =
      studio_test::RunProgram("cmake", prefix.path(),
                              {"--install", fs::path(STUDIO_HOST_PATH).parent_path().string(),
                               "--prefix", prefix.path().string()});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  for (const char* file : {"bin/studio-host", "share/doc/studio-host/README.md",
                           "share/studio-host/sample-library/static/assets.json",
                           "share/studio-host/web/index.html"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }
  // Every relative link of the installed README leads to an installed file.
  const fs::path doc = prefix / "share/doc/studio-host";
  std::ifstream readme(doc / "README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string markdown = text.str();
  // Captures the target in "](target)". A target with a colon or a hash does not match at all,
  // which leaves out web addresses and links to sections.
  const std::regex link(R"(\]\(([^)#:]+)\))");
  for (auto it = std::sregex_iterator(markdown.begin(), markdown.end(), link);
       it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(fs::is_regular_file(doc / (*it)[1].str())) << "README links " << (*it)[1];
  }
  // In lib/: the module below lib/<multiarch>/studio-host/, and the unit.
  std::vector<std::string> in_lib;
  for (const auto& entry : fs::recursive_directory_iterator(prefix / "lib")) {
    if (entry.is_regular_file())
      in_lib.push_back(fs::relative(entry.path(), prefix.path()).string());
  }
  // Directory iteration has no set order, while the matcher below compares by position. It also
  // fails on any additional file, so whatever is newly installed under lib/ must be added there.
  std::sort(in_lib.begin(), in_lib.end());
  EXPECT_THAT(in_lib,
              testing::ElementsAre("lib/systemd/system/studio-host.service",
                                   testing::MatchesRegex("lib/[a-z0-9_]+-linux-gnu[a-z]*/"
                                                         "studio-host/libstudio_service\\.so")));

  TempDir library;
  fs::copy(prefix / "share/studio-host/sample-library", library.path(),
           fs::copy_options::recursive);
  // The test passes only --quiet, with no path to the module or the page.
  auto host = studio_test::HostProcess::StartProgram({(prefix / "bin/studio-host").string()},
                                                     library.path(), {"--quiet"});
  EXPECT_EQ(host->Stderr().find("warning"), std::string::npos) << host->Stderr();
  const auto listing = Http(host->port(), "GET", "/assets");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.json().find("packs")->as_array().size(), 2u);
  EXPECT_EQ(Http(host->port(), "GET", "/").status, 200);  // the installed page
  EXPECT_EQ(Http(host->port(), "GET", "/readyz").status, 200);
}

}  // namespace
