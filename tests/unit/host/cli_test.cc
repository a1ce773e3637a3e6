/*
 * Checks how command-line flags and environment variables become the host's options. Each test
 * calls ParseOptions with the arguments and two folders, then reads either the filled options or
 * the status with its message. The first folder is where the default module and page are found,
 * the second is the base for the static folder and for relative folders given by flag. Help and
 * version also count as success and leave their output in the options' text.
 */
#include "host/cli.h"
#include "tests/support/matchers.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using studio_host::ParseOptions;
using studio_test::IsOk;

TEST(CliTest, Defaults) {
  // The two folders differ here so that each default path shows which one it was built from.
  auto options = ParseOptions({}, "/opt/bin", "/work/lib");
  ASSERT_THAT(options, IsOk());
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 8080);
  EXPECT_EQ(options->module_path, "/opt/bin/libstudio_service.so");
  EXPECT_EQ(options->static_folder, "/work/lib/static");
  // The default follows the machine's hardware concurrency, so only the lower bound can be
  // checked.
  EXPECT_GE(options->threads, 1u);
  EXPECT_EQ(options->max_body_mb, 64u);
  EXPECT_EQ(options->read_timeout_s, 60u);
  EXPECT_EQ(options->write_timeout_s, 60u);
  EXPECT_EQ(options->max_connections, 4096u);
  EXPECT_EQ(options->lock_timeout_s, 120u);
  EXPECT_EQ(options->access_log, "");
  EXPECT_EQ(options->log_format, "combined");
  EXPECT_EQ(options->shutdown_timeout_s, 10u);
  EXPECT_FALSE(options->quiet);
  EXPECT_FALSE(options->no_page);
  EXPECT_EQ(options->page_folder, "/opt/bin/web");
  // Records that the folder was not chosen by flag; the next test shows it turn false once
  // --page-folder is given.
  EXPECT_TRUE(options->page_folder_is_default);
}

TEST(CliTest, PageFolderIsFoundFromTheWorkingDirectory) {
  // A relative folder is joined to the second argument, giving /lib/site, not to the executable's
  // folder, where the default lies. An absolute one is kept as it stands.
  auto relative = ParseOptions({"--page-folder", "site", "--no-page"}, "/bin", "/lib");
  ASSERT_THAT(relative, IsOk());
  EXPECT_EQ(relative->page_folder, "/lib/site");
  EXPECT_FALSE(relative->page_folder_is_default);
  EXPECT_TRUE(relative->no_page);
  auto absolute = ParseOptions({"--page-folder=/srv/page"}, "/bin", "/lib");
  EXPECT_EQ(absolute->page_folder, "/srv/page");
}

TEST(CliTest, EveryFlagInBothSpellings) {
  // Flags are given both as two arguments and joined with an equals sign, mixed in one call, so
  // both spellings must work side by side.
  auto options = ParseOptions(
      {"--host", "0.0.0.0", "--port=0", "--module", "m.so", "--static-folder=pub", "--threads", "3",
       "--max-body-mb=2", "--read-timeout", "5", "--write-timeout=7", "--max-connections", "10",
       "--access-log", "a.log", "--log-format=json", "--lock-timeout=9"},
      "/bin", "/lib");
  ASSERT_THAT(options, IsOk());
  EXPECT_EQ(options->host, "0.0.0.0");
  // Zero is accepted as a port, unlike for most of the numeric limits, whose ranges start at 1.
  EXPECT_EQ(options->port, 0);
  // Unlike the static folder below, a relative module path is passed through and not joined to
  // either folder.
  EXPECT_EQ(options->module_path, "m.so");
  EXPECT_EQ(options->static_folder, "/lib/pub");
  EXPECT_EQ(options->threads, 3u);
  EXPECT_EQ(options->max_body_mb, 2u);
  EXPECT_EQ(options->read_timeout_s, 5u);
  EXPECT_EQ(options->write_timeout_s, 7u);
  EXPECT_EQ(options->max_connections, 10u);
  EXPECT_EQ(options->access_log, "a.log");
  EXPECT_EQ(options->log_format, "json");
  // Parsed on its own because --quiet cannot be combined with the --access-log used above.
  EXPECT_TRUE(ParseOptions({"--quiet"}, "/bin", "/lib")->quiet);
  EXPECT_TRUE(ParseOptions({"--no-ops-routes"}, "/bin", "/lib")->no_ops_routes);
  // Zero is the lowest value in this flag's range of 0 to 3600, and is not taken as unset.
  EXPECT_EQ(ParseOptions({"--shutdown-timeout", "0"}, "/bin", "/lib")->shutdown_timeout_s, 0u);
  EXPECT_EQ(options->lock_timeout_s, 9u);
  auto absolute = ParseOptions({"--static-folder", "/srv/static"}, "/bin", "/lib");
  EXPECT_EQ(absolute->static_folder, "/srv/static");
}

TEST(CliTest, BadArgumentsAreRefusedWithTheirReason) {
  struct Case {
    // The first argument doubles as the label in failure output, so the list must not be empty.
    std::vector<std::string> args;
    std::string message;
  };
  // A port fails while being converted, so 65536 and -1 give a conversion message, whereas the
  // limits convert first and then fail their range check. An empty value after the equals sign
  // counts as missing. A repeated single-value flag is an error; the last one does not win.
  const std::vector<Case> cases = {
      {{"--port"}, "--port: 1 required UINT missing"},
      {{"--port", "65536"}, "Could not convert: --port = 65536"},
      {{"--port", "-1"}, "Could not convert: --port = -1"},
      {{"--port", "8o"}, "Could not convert: --port = 8o"},
      {{"--threads", "0"}, "--threads: Value 0 not in range 1 to 1024"},
      {{"--max-body-mb", "0"}, "--max-body-mb: Value 0 not in range 1 to 1048576"},
      {{"--read-timeout", "0"}, "--read-timeout: Value 0 not in range 1 to 86400"},
      {{"--write-timeout", "86401"}, "--write-timeout: Value 86401 not in range 1 to 86400"},
      {{"--max-connections", "0"}, "--max-connections: Value 0 not in range 1 to 1048576"},
      {{"--log-format", "xml"}, "--log-format: xml not in {combined,json}"},
      {{"--shutdown-timeout", "3601"}, "--shutdown-timeout: Value 3601 not in range 0 to 3600"},
      {{"--access-log="}, "--access-log: 1 required"},
      {{"--quiet", "--access-log", "a.log"}, "excludes --quiet"},
      {{"--lock-timeout", "0"}, "--lock-timeout: Value 0 not in range 1 to 86400"},
      {{"--bogus"}, "The following argument was not expected: --bogus"},
      {{"serve"}, "The following argument was not expected: serve"},
      {{"--host="}, "--host: 1 required"},
      {{"--page-folder="}, "--page-folder: 1 required"},
      {{"--port", "1", "--port=2"}, "--port: At Most 1 required but received 2"},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions(c.args, "/bin", "/lib");
    // ASSERT ends the whole test at the first case that parses, since the checks after it need a
    // refused result.
    ASSERT_FALSE(options.ok()) << c.args[0];
    EXPECT_EQ(options.code(), studio::StatusCode::kInvalidArgument);
    // Only a part of the message is compared, so the text around it may change without breaking
    // the table.
    EXPECT_THAT(options.message(), testing::HasSubstr(c.message)) << c.args[0];
  }
}

TEST(CliTest, HelpListsEveryFlagWithItsDefault) {
  auto options = ParseOptions({"--help"}, "/bin", "/lib");
  // Asking for help is not an error: the result is ok, with the flag set and the help in text.
  ASSERT_THAT(options, IsOk());
  EXPECT_TRUE(options->help);
  // Each entry is searched for separately in the whole text, so this proves neither the order of
  // the rows nor which flag a default belongs to. Both timeouts share the single entry for 60.
  for (const char* row :
       {"--host ADDR",
        "(default: 127.0.0.1)",
        "--port N",
        "(default: 8080)",
        "--module PATH",
        "--static-folder DIR",
        "--threads N",
        "(default: hardware concurrency)",
        "--max-body-mb N",
        "(default: 64)",
        "--read-timeout S",
        "(default: 60)",
        "--write-timeout S",
        "--max-connections N",
        "(default: 4096)",
        "--lock-timeout S",
        "(default: 120)",
        "--static-max-age S",
        "(default: 0)",
        "--no-static",
        "--access-log FILE",
        "(default: stderr)",
        "--log-format FORMAT",
        "(default: combined)",
        "--quiet",
        "--page-folder DIR",
        "(default: web beside the executable, else ../share/studio-host/web from it (installed))",
        "--no-page",
        "--no-ops-routes",
        "--shutdown-timeout S",
        "(default: 10)",
        "--version"}) {
    EXPECT_THAT(options->text, testing::HasSubstr(row));
  }
}

TEST(CliTest, VersionIsOneLine) {
  auto options = ParseOptions({"--version"}, "/bin", "/lib");
  ASSERT_THAT(options, IsOk());
  EXPECT_TRUE(options->version);
  // The version comes from kVersion, so a new release needs no change here; the closing newline is
  // part of the text.
  EXPECT_EQ(options->text, std::string("studio-host ") + studio_host::kVersion + "\n");
}

TEST(CliTest, EnvironmentGivesDefaultsAndTheCommandLineWins) {
  ::setenv("STUDIO_HOST_MAX_BODY_MB", "3", 1);
  ::setenv("STUDIO_HOST_PORT", "9001", 1);
  // The variables are process-wide, so they are removed right after this call and before the
  // ASSERT, which could otherwise return early and leave them set for later tests.
  auto options = ParseOptions({"--port", "9002"}, "/bin", "/lib");
  ::unsetenv("STUDIO_HOST_MAX_BODY_MB");
  ::unsetenv("STUDIO_HOST_PORT");
  ASSERT_THAT(options, IsOk());
  EXPECT_EQ(options->max_body_mb, 3u);
  // Both sources name a port, and 9002 from the arguments beats 9001 from the environment; the
  // body limit has only the environment's 3.
  EXPECT_EQ(options->port, 9002);
}

// The flags of the limits on time and memory and of the origin policy;
// --allow-origin and --server-name may be given more than once.
TEST(CliTest, LimitAndOriginFlags) {
  auto defaults = ParseOptions({}, "/bin", "/lib");
  ASSERT_TRUE(defaults.ok()) << defaults.message();
  // Zero lies within this flag's range of 0 to 86400, so it can also be given explicitly.
  EXPECT_EQ(defaults->handler_timeout_s, 0u);
  EXPECT_EQ(defaults->max_body_memory_mb, 256u);
  EXPECT_TRUE(defaults->allow_origins.empty());
  EXPECT_TRUE(defaults->server_names.empty());

  auto options =
      ParseOptions({"--handler-timeout", "30", "--max-body-memory-mb=512", "--allow-origin",
                    "http://a.example", "--allow-origin=http://b.example,http://c.example",
                    "--server-name", "studio.lan", "--server-name=studio"},
                   "/bin", "/lib");
  ASSERT_TRUE(options.ok()) << options.message();
  EXPECT_EQ(options->handler_timeout_s, 30u);
  EXPECT_EQ(options->max_body_memory_mb, 512u);
  // Repeated flags and comma-separated values end up in one list, in the order given: one origin
  // from the first flag and two from the second.
  EXPECT_THAT(options->allow_origins,
              testing::ElementsAre("http://a.example", "http://b.example", "http://c.example"));
  EXPECT_THAT(options->server_names, testing::ElementsAre("studio.lan", "studio"));

  ::setenv("STUDIO_HOST_ALLOW_ORIGIN", "http://a.example,http://b.example", 1);
  // The environment holds one string for the list flag, so it is split at the comma just as on the
  // command line.
  auto from_env = ParseOptions({}, "/bin", "/lib");
  ::unsetenv("STUDIO_HOST_ALLOW_ORIGIN");
  ASSERT_TRUE(from_env.ok()) << from_env.message();
  EXPECT_THAT(from_env->allow_origins,
              testing::ElementsAre("http://a.example", "http://b.example"));

  // The repeated --handler-timeout is refused while a repeated --allow-origin is accepted, which
  // pins down which flags are lists.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--handler-timeout", "86401"},
            "--handler-timeout: Value 86401 not in range 0 to 86400"},
           {{"--max-body-memory-mb", "0"},
            "--max-body-memory-mb: Value 0 not in range 1 to 1048576"},
           {{"--handler-timeout", "1", "--handler-timeout", "2"}, "At Most 1 required"},
           {{"--allow-origin"}, "--allow-origin: 1 required"},
       }) {
    auto refused = ParseOptions(args, "/bin", "/lib");
    EXPECT_THAT(refused.message(), testing::HasSubstr(message)) << args[0];
  }
  auto help = ParseOptions({"--help"}, "/bin", "/lib");
  for (const char* row : {"--handler-timeout S", "(default: 0)", "--max-body-memory-mb N",
                          "(default: 256)", "--allow-origin ORIGIN", "--server-name NAME"}) {
    EXPECT_THAT(help->text, testing::HasSubstr(row));
  }
}

}  // namespace
