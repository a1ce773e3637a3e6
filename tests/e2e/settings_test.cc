// Starting the real studio-host with its settings from flags, the
// environment and a config file: the library root flag, messages that name
// what the user wrote, and --check-config.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::HostPath;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::RunHost;
using studio_test::TempDir;
using studio_test::WriteFile;

// Sets an environment variable, which the hosts started meanwhile inherit.
class ScopedVariable {
 public:
  // name_ keeps the pointer and no copy of the text, so the name must outlive the object; the
  // tests pass string literals. The last argument 1 makes setenv replace a value that is already
  // there.
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  // The variable is removed, not put back to an earlier value, so hosts started after the scope
  // ends do not see it at all.
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

TEST(SettingsHostTest, TheRootFlagServesALibraryFromAnyWorkingDirectory) {
  TempDir dir;
  fs::copy(fs::path(STUDIO_SOURCE_DIR) / "examples/library", dir / "lib",
           fs::copy_options::recursive);
  fs::create_directories(dir / "elsewhere");
  // The root is written relative to the working directory: from elsewhere, ../lib leads to the
  // copied library.
  auto host = HostProcess::Start(dir / "elsewhere", {"--root", "../lib"});
  EXPECT_EQ(host->Stderr().find("warning"), std::string::npos) << host->Stderr();
  auto listing = Http(host->port(), "GET", "/assets");
  ASSERT_EQ(listing.status, 200);
  // Two packs come with the sample library; the save below must raise the count to three.
  EXPECT_EQ(listing.json().find("packs")->as_array().size(), 2u);
  EXPECT_EQ(Http(host->port(), "GET", "/api/help/list").json().as_array().size(), 3u);
  // A pack saved lands in the root's static folder, so the listing shows it.
  auto saved =
      Http(host->port(), "POST", "/api/studio/save-pack",
           {{"Content-Type", "application/x-www-form-urlencoded"}}, "packId=kit&assets=%5B%5D");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(fs::exists(dir / "lib/static/assets/packs/kit/package.json"));
  EXPECT_EQ(Http(host->port(), "GET", "/assets").json().find("packs")->as_array().size(), 3u);
  EXPECT_EQ(Http(host->port(), "GET", "/readyz").status, 200);

  // A root that is not there ends the run with status 2, and the message gives the full path
  // although the flag held a bare name.
  auto missing = RunHost(dir.path(), {"--root", "nowhere"});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.err, "studio-host: cannot work in the library root " +
                             HostPath(dir / "nowhere") + ": No such file or directory\n");
}

// Each start-up failure is one line naming the variable, the flag, or the
// file and line that holds the bad value.
TEST(SettingsHostTest, RefusalsNameTheVariableTheFlagOrTheFileAndLine) {
  TempDir dir;
  {
    // The inner scope drops the bad port before the runs below, which would otherwise inherit it
    // too.
    ScopedVariable port("STUDIO_HOST_PORT", "abc");
    auto refused = RunHost(dir.path(), {});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err, "studio-host: STUDIO_HOST_PORT=abc: not a port (1-65535)\n");
  }
  auto range = RunHost(dir.path(), {"--port", "99999"});
  EXPECT_EQ(range.err, "studio-host: --port 99999: not a port (1-65535)\n");
  auto typo = RunHost(dir.path(), {"--prot", "18081"});
  EXPECT_EQ(typo.exit_status, 2);
  EXPECT_EQ(typo.err, "studio-host: unknown flag --prot; did you mean --port?\n");

  WriteFile(dir / "host.toml", "# the port\nport = 99999\n");
  auto file = RunHost(dir.path(), {"--config", "host.toml"});
  EXPECT_EQ(file.exit_status, 2);
  EXPECT_EQ(file.err, "studio-host: " + HostPath(dir / "host.toml") +
                          ":2: port = 99999: not a port (1-65535)\n");

  // A mistyped variable is only a warning: the host starts.
  ScopedVariable typed("STUDIO_HOST_QUITE", "1");
  auto host = HostProcess::Start(dir.path());
  EXPECT_NE(host->Stderr().find("warning: the environment variable STUDIO_HOST_QUITE is no "
                                "setting of studio-host and is ignored; did you mean "
                                "STUDIO_HOST_QUIET?"),
            std::string::npos)
      << host->Stderr();
}

TEST(SettingsHostTest, TheConfigFileSetsWhatFlagsAndVariablesDoNot) {
  TempDir dir;
  fs::create_directories(dir / "lib/static");
  // The paths inside the file count from the file's folder, etc, not from the working directory:
  // ../lib is then dir/lib, and ../logs/access.log is dir/logs/access.log, where the log is read
  // below.
  WriteFile(dir / "etc/host.toml",
            "root = \"../lib\"\n"
            "access-log = \"../logs/access.log\"\n"
            "log-format = \"json\"\n"
            "max-body-mb = 1\n");
  // The log's folder must be there first: a missing one is among the problems that the check in
  // the last test reports.
  fs::create_directories(dir / "logs");
  ScopedVariable format("STUDIO_HOST_LOG_FORMAT", "combined");
  auto host = HostProcess::Start(dir.path(), {"--config", "etc/host.toml"});
  EXPECT_EQ(Http(host->port(), "GET", "/readyz").status, 200);
  // The file's limit of 1 MiB holds; the variable's format wins over the file's.
  EXPECT_EQ(Http(host->port(), "POST", "/api/studio/add", {{"Content-Type", "application/json"}},
                 std::string(2 << 20, ' '))
                .status,
            413);
  // The log is read after the host has stopped. The text sought has plain quotes around the
  // request, followed by the status, as the combined format writes it; JSON would escape such
  // quotes inside a string, so the search would fail if the file's format had won.
  host->Stop(SIGTERM);
  const std::string log = studio_test::ReadFile(dir / "logs/access.log");
  EXPECT_NE(log.find("\"GET /readyz HTTP/1.1\" 200"), std::string::npos) << log;
}

TEST(CheckConfigTest, AGoodConfigurationPassesAndServesNothing) {
  TempDir dir;
  fs::create_directories(dir / "lib/static/assets");
  WriteFile(dir / "host.toml", "root = \"lib\"\naccess-log = \"access.log\"\nport = 1\n");
  auto check = RunHost(dir.path(), {"--config", "host.toml", "--check-config"});
  EXPECT_EQ(check.exit_status, 0) << check.err;
  EXPECT_EQ(check.err, "studio-host: the settings are fine (config file " +
                           HostPath(dir / "host.toml") + ")\n");
  EXPECT_FALSE(fs::exists(dir / "access.log"));  // looked at, not made
}

TEST(CheckConfigTest, EveryProblemIsPrintedWithItsFileAndLine) {
  TempDir dir;
  WriteFile(dir / "host.toml",
            "root = \"missing\"\n"
            "read-timeout = 0\n"
            "acess-log = \"a.log\"\n"
            "access-log = \"no/such/folder/a.log\"\n");
  auto check =
      RunHost(dir.path(), {"--config", "host.toml", "--check-config", "--allow-origin", "ftp://x"});
  // The check that finds problems ends with status 1, whereas the start-up refusals above end with
  // 2.
  EXPECT_EQ(check.exit_status, 1);
  const std::string file = HostPath(dir / "host.toml");
  // The lines are sought one by one, so their order is free. Four of the five problems are matched
  // in full, then the line with the count.
  for (const std::string& line :
       {file + ":3: acess-log = \"a.log\": no setting is called acess-log; did you mean "
               "access-log?",
        file + ":2: read-timeout = 0: not a whole number from 1 to 86400",
        "the library root " + HostPath(dir / "missing") + " is not a folder",
        "the access log " + HostPath(dir / "no/such/folder/a.log") +
            " cannot be made: its folder " + HostPath(dir / "no/such/folder") + " does not exist",
        std::string("5 problems in the settings")}) {
    EXPECT_NE(check.err.find("studio-host: " + line + "\n"), std::string::npos) << line << "\nin:\n"
                                                                                << check.err;
  }
  // The fifth problem is checked just by the value it names, which leaves its wording open.
  EXPECT_NE(check.err.find("ftp://x"), std::string::npos) << check.err;
  EXPECT_EQ(check.err.find("listening"), std::string::npos) << check.err;
}

}  // namespace
