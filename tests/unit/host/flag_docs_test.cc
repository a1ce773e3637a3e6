/*
 * Builds the man page and the config file template and checks both against the rows of
 * FlagTable(), so a flag that either text leaves out fails here. The man page is searched for each
 * row's name and then checked line by line as roff. The template goes through a full round: its
 * commented settings are uncommented, written to a temporary file and read by ReadSettings, and
 * the result is compared with a read that had no file.
 */
#include "host/config/flag_docs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "host/config/flag_table.h"
#include "host/config/reload.h"
#include "host/config/settings.h"
#include "tests/support/temp_dir.h"

namespace {

using studio_host::Flag;
using studio_host::FlagSources;
using studio_host::FlagTable;
using testing::HasSubstr;

TEST(FlagDocsTest, TheManPageDescribesEveryRow) {
  const std::string page = studio_host::ManPage("2026-12-20");
  EXPECT_THAT(page, testing::StartsWith(".TH STUDIO\\-HOST 1 \"2026-12-20\""));
  for (const Flag& flag : FlagTable()) {
    std::string escaped;
    // The page writes each hyphen as \-, so a name like max-body-mb must be sought as
    // max\-body\-mb.
    for (char c : std::string(flag.name))
      escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_THAT(page, HasSubstr(".B \\-\\-" + escaped)) << flag.name;
  }
  for (const char* section :
       {".SH SYNOPSIS", ".SH OPTIONS", ".SH SIGNALS", ".SH EXIT STATUS", ".SH FILES"})
    EXPECT_THAT(page, HasSubstr(section));
  // No line of text starts with what roff reads as a request.
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // An apostrophe opens a control line in roff just as a dot does, so no line may start with
    // one, while a dot must lead one of the macros listed below.
    if (!line.empty() && line[0] == '\'') ADD_FAILURE() << line;
    if (!line.empty() && line[0] == '.') {
      EXPECT_TRUE(std::regex_match(line, std::regex(R"(\.(TH|SH|TP|B|BR|I|PP|br)( .*)?)"))) << line;
    }
  }
}

// Every row the file may hold stands in the template; uncommented, the
// lines that give a real default read back as the defaults.
TEST(FlagDocsTest, TheConfigTemplateHoldsEveryRowAtItsDefault) {
  const std::string file = studio_host::ConfigTemplate({"root"});
  std::string uncommented;
  std::istringstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find(" = ");
    // A setting reads "#name = value" with no space after the #; prose has that space and is
    // skipped even when it holds " = ".
    if (line.rfind("#", 0) != 0 || equals == std::string::npos || line[1] == ' ') continue;
    const Flag* flag = studio_host::FindFlag(line.substr(1, equals - 1));
    ASSERT_NE(flag, nullptr) << line;
    if (flag->default_text.empty()) uncommented += line.substr(1) + "\n";
  }
  for (const Flag& flag : FlagTable()) {
    // The newline and # before the name and the " = " after it bound the match, so a name that is
    // only part of a longer one does not count.
    const bool listed = file.find("\n#" + std::string(flag.name) + " = ") != std::string::npos;
    EXPECT_EQ(listed, flag.sources == FlagSources::kAll) << flag.name;
  }
  EXPECT_THAT(file, HasSubstr("The service gives --root"));

  studio_test::TempDir dir;
  studio_test::WriteFile(dir / "defaults.toml", uncommented);
  // Both reads get the same two folders, so paths derived from them agree and only the config
  // file's own path may differ.
  const studio_host::SettingsSources sources{
      {"--config", (dir / "defaults.toml").string()}, {}, "/lib", "/bin"};
  const studio_host::Settings read = studio_host::ReadSettings(sources);
  ASSERT_TRUE(read.ok()) << read.problems.front() << "\n" << uncommented;
  const studio_host::Settings defaults = studio_host::ReadSettings({{}, {}, "/lib", "/bin"});
  std::vector<std::string> changed;
  for (const Flag* flag : studio_host::ChangedFlags(defaults.options, read.options))
    changed.emplace_back(flag->name);
  EXPECT_THAT(changed, testing::ElementsAre("config"));
}

}  // namespace
