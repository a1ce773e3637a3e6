/*
 * Feeds ReadSettings with arguments, environment variables and config files and checks the
 * options, problems, warnings and texts that come back. The sources are passed in as plain values,
 * so the real environment and working directory play no part; only the config files are real,
 * written to temporary folders. Options count when ok() holds, otherwise the problems say what was
 * wrong. The last test covers ClosestName, which picks the nearest known name for a misspelt one.
 */
#include "host/config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/config/flag_table.h"
#include "host/config/suggest.h"
#include "tests/support/temp_dir.h"

namespace {

using studio_host::ReadSettings;
using studio_host::Settings;
using studio_host::SettingsSources;
using studio_test::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;

using Environment = std::vector<std::pair<std::string, std::string>>;

// The start folder stands for the working directory and /opt/bin for the folder of the program.
// Both are fixed, so the paths expected below can be written out in full: relative paths begin
// with /work/lib unless a test passes another start folder, and the default module and page lie in
// /opt/bin.
Settings Read(std::vector<std::string> args, Environment environment = {},
              const std::string& start_dir = "/work/lib") {
  return ReadSettings({std::move(args), std::move(environment), start_dir, "/opt/bin"});
}

TEST(SettingsTest, Defaults) {
  const Settings settings = Read({});
  // The message is built only when the assertion fails, so front() is not called on the empty list
  // of a good read.
  ASSERT_TRUE(settings.ok()) << settings.problems.front();
  const studio_host::Options& o = settings.options;
  EXPECT_EQ(o.root, "/work/lib");
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 8080);
  EXPECT_EQ(o.module_path, "/opt/bin/libstudio_service.so");
  EXPECT_EQ(o.static_folder, "/work/lib/static");
  // The default follows the machine's hardware concurrency, so only the lower bound can be
  // checked.
  EXPECT_GE(o.threads, 1u);
  EXPECT_EQ(o.max_body_mb, 64u);
  EXPECT_EQ(o.read_timeout_s, 60u);
  EXPECT_EQ(o.write_timeout_s, 60u);
  EXPECT_EQ(o.max_connections, 4096u);
  EXPECT_EQ(o.lock_timeout_s, 120u);
  EXPECT_EQ(o.trash_max_mb, 1024u);
  EXPECT_EQ(o.access_log, "");
  EXPECT_EQ(o.log_format, "combined");
  EXPECT_EQ(o.shutdown_timeout_s, 10u);
  EXPECT_EQ(o.handler_timeout_s, 0u);
  EXPECT_EQ(o.max_body_memory_mb, 256u);
  EXPECT_FALSE(o.quiet);
  EXPECT_FALSE(o.no_page);
  EXPECT_EQ(o.page_folder, "/opt/bin/web");
  // Tells a page folder nobody chose from one that was given; the next test sees it turn false
  // with --page-folder.
  EXPECT_TRUE(o.page_folder_is_default);
  EXPECT_TRUE(o.allow_origins.empty());
  EXPECT_EQ(o.config_file, "");
}

TEST(SettingsTest, EveryFlagInBothSpellings) {
  // Values come both as the next argument and after an equals sign. Most values differ from their
  // defaults, so a flag that was read but not stored would show. Zero is accepted for the port,
  // the trash size and the shutdown timeout, while --threads and the read timeout refuse it
  // further down.
  const Settings settings = Read({"--host",
                                  "0.0.0.0",
                                  "--port=0",
                                  "--module",
                                  "m.so",
                                  "--static-folder=pub",
                                  "--threads",
                                  "3",
                                  "--max-body-mb=2",
                                  "--read-timeout",
                                  "5",
                                  "--write-timeout=7",
                                  "--max-connections",
                                  "10",
                                  "--access-log",
                                  "a.log",
                                  "--log-format=json",
                                  "--lock-timeout=9",
                                  "--trash-max-mb=0",
                                  "--no-ops-routes",
                                  "--shutdown-timeout",
                                  "0",
                                  "--handler-timeout",
                                  "30",
                                  "--max-body-memory-mb=512",
                                  "--allow-origin",
                                  "http://a.example",
                                  "--allow-origin=http://b.example,http://c.example",
                                  "--server-name",
                                  "studio.lan",
                                  "--server-name=studio",
                                  "--page-folder",
                                  "site",
                                  "--no-page",
                                  "--static-max-age=5",
                                  "--no-static"});
  ASSERT_TRUE(settings.ok()) << settings.problems.front();
  const studio_host::Options& o = settings.options;
  EXPECT_EQ(o.host, "0.0.0.0");
  EXPECT_EQ(o.port, 0);
  // The relative paths given above are taken from the start folder, so m.so becomes
  // /work/lib/m.so.
  EXPECT_EQ(o.module_path, "/work/lib/m.so");
  EXPECT_EQ(o.static_folder, "/work/lib/pub");
  EXPECT_EQ(o.threads, 3u);
  EXPECT_EQ(o.max_body_mb, 2u);
  EXPECT_EQ(o.read_timeout_s, 5u);
  EXPECT_EQ(o.write_timeout_s, 7u);
  EXPECT_EQ(o.max_connections, 10u);
  EXPECT_EQ(o.access_log, "/work/lib/a.log");
  EXPECT_EQ(o.log_format, "json");
  EXPECT_EQ(o.lock_timeout_s, 9u);
  EXPECT_EQ(o.trash_max_mb, 0u);
  EXPECT_TRUE(o.no_ops_routes);
  EXPECT_EQ(o.shutdown_timeout_s, 0u);
  EXPECT_EQ(o.handler_timeout_s, 30u);
  EXPECT_EQ(o.max_body_memory_mb, 512u);
  // A list flag may be repeated and may also hold several items split by commas. Both ways add to
  // one list in the order given: one item from the first flag, then two from the second.
  EXPECT_THAT(o.allow_origins,
              ElementsAre("http://a.example", "http://b.example", "http://c.example"));
  EXPECT_THAT(o.server_names, ElementsAre("studio.lan", "studio"));
  EXPECT_EQ(o.page_folder, "/work/lib/site");
  EXPECT_FALSE(o.page_folder_is_default);
  EXPECT_TRUE(o.no_page);
  EXPECT_EQ(o.static_max_age_s, 5u);
  EXPECT_TRUE(o.no_static);
  // Read on its own, because --quiet together with the --access-log above would be refused as a
  // conflict.
  EXPECT_TRUE(Read({"--quiet"}).options.quiet);
}

// The library root is the flag, or the working directory; the static
// folder follows it, other relative paths are taken from where the host
// started.
TEST(SettingsTest, TheRootCarriesTheStaticFolder) {
  // Only the static folder moves with the root: static lands in /srv/lib, but a.log stays in /srv,
  // where the host started.
  const Settings root = Read({"--root", "lib", "--access-log", "a.log"}, {}, "/srv");
  ASSERT_TRUE(root.ok()) << root.problems.front();
  EXPECT_EQ(root.options.root, "/srv/lib");
  EXPECT_EQ(root.options.static_folder, "/srv/lib/static");
  EXPECT_EQ(root.options.access_log, "/srv/a.log");
  // A static folder given as a relative path also follows the root, so pub becomes /data/lib/pub
  // and not /work/lib/pub. The next check shows that an absolute one is kept as it is.
  EXPECT_EQ(Read({"--root=/data/lib", "--static-folder", "pub"}).options.static_folder,
            "/data/lib/pub");
  EXPECT_EQ(Read({"--root=/data/lib", "--static-folder", "/x/static"}).options.static_folder,
            "/x/static");
}

TEST(SettingsTest, FlagsWinOverTheEnvironmentWhichWinsOverTheFile) {
  TempDir dir;
  // These values are set so that each level can be told apart: the port is given in all three
  // places, the body size in the file and the environment, the threads in the file alone. The
  // quiet switch is false, so it does not clash with the access log beside it.
  studio_test::WriteFile(dir / "studio-host.toml",
                         "# settings\n"
                         "port = 9000\n"
                         "max-body-mb = 5\n"
                         "threads = 2\n"
                         "access-log = \"logs/access.log\"\n"
                         "allow-origin = [\"http://a.example\", \"http://b.example\"]\n"
                         "quiet = false\n");
  const std::string config = (dir / "studio-host.toml").string();
  const Settings settings =
      Read({"--config", config, "--port", "9002"},
           {{"STUDIO_HOST_PORT", "9001"}, {"STUDIO_HOST_MAX_BODY_MB", "6"}, {"HOME", "/root"}});
  ASSERT_TRUE(settings.ok()) << settings.problems.front();
  // The file says 9000, the environment 9001 and the flag 9002, so the flag wins. The body size
  // goes from 5 to the environment's 6, the threads keep the file's 2, and the read timeout, given
  // nowhere, keeps its default of 60.
  EXPECT_EQ(settings.options.port, 9002);
  EXPECT_EQ(settings.options.max_body_mb, 6u);
  EXPECT_EQ(settings.options.threads, 2u);
  EXPECT_EQ(settings.options.read_timeout_s, 60u);
  // A path in the file is taken from the file's folder.
  EXPECT_EQ(settings.options.access_log, (dir / "logs/access.log").string());
  EXPECT_THAT(settings.options.allow_origins, ElementsAre("http://a.example", "http://b.example"));
  EXPECT_EQ(settings.options.config_file, config);
  // HOME does not carry the STUDIO_HOST_ prefix, so it is passed over without a warning.
  EXPECT_TRUE(settings.warnings.empty());

  // The file can also be named by a variable. With no other source for the port, the file's 9000
  // now shows.
  const Settings from_environment = Read({}, {{"STUDIO_HOST_CONFIG", config}});
  EXPECT_EQ(from_environment.options.port, 9000);
}

// A `#` starts a comment only outside quotes.
TEST(SettingsTest, AHashInsideQuotesBelongsToTheValue) {
  TempDir dir;
  // Covers a # in double quotes, in single quotes and after a bare number, and a comment inside a
  // list that runs over two lines. If the comment took the rest of the list with it, the second
  // origin would be lost.
  studio_test::WriteFile(dir / "studio-host.toml",
                         "root = \"/srv/lib#2\"  # the second library\n"
                         "access-log = 'logs/a#b.log'\n"
                         "allow-origin = [\"http://a.example\", # first\n"
                         "                \"http://b.example\"]\n"
                         "realm = \"team #2\"\n"
                         "port = 9000 # comment\n");
  const Settings settings = Read({"--config", (dir / "studio-host.toml").string()});
  ASSERT_TRUE(settings.ok()) << settings.problems.front();
  EXPECT_EQ(settings.options.root, "/srv/lib#2");
  EXPECT_EQ(settings.options.access_log, (dir / "logs/a#b.log").string());
  EXPECT_THAT(settings.options.allow_origins, ElementsAre("http://a.example", "http://b.example"));
  EXPECT_EQ(settings.options.realm, "team #2");
  EXPECT_EQ(settings.options.port, 9000);

  // A quote within text that is not quoted opens no string.
  studio_test::WriteFile(dir / "studio-host.toml",
                         "realm = Bob's  # who keeps it\n"
                         "allow-origin = http://bob's.example # the front end\n");
  // The same path now holds the new text. The apostrophe in Bob's stands inside a bare word; taken
  // as an opening quote, it would pull the # and the comment into the value.
  const Settings bare = Read({"--config", (dir / "studio-host.toml").string()});
  ASSERT_TRUE(bare.ok()) << bare.problems.front();
  EXPECT_EQ(bare.options.realm, "Bob's");
  // A single value without brackets is read as a list of one item.
  EXPECT_THAT(bare.options.allow_origins, ElementsAre("http://bob's.example"));
}

// Each problem names what the user wrote, where it was written, and what
// would do.
TEST(SettingsTest, ProblemsNameWhatWasWritten) {
  TempDir dir;
  const std::string config = (dir / "c.toml").string();
  studio_test::WriteFile(dir / "c.toml",
                         "port = 8080\n"
                         "\n"
                         "threads = 0\n"
                         "prot = 1\n"
                         "config = \"other.toml\"\n"
                         "port = 8081\n"
                         "log-format = \"xml\"\n"
                         "[tls]\n"
                         "cert = \"x\"\n");
  // One set of sources and the complete list of problems it must give; a problem too many fails as
  // much as a missing one.
  struct Case {
    std::vector<std::string> args;
    Environment environment;
    std::vector<std::string> problems;
  };
  // A problem repeats the value in the form of its source: "--port 8o" for a flag,
  // "STUDIO_HOST_PORT=abc" for a variable, and file, line and text for a config file. An empty
  // value is told apart as well: the flag --host= needs a value, while an empty variable must not
  // be empty. One bad entry does not stop the reading, so the last case reports six problems from
  // one file. A name too far from any known one, such as --bogus, gets no suggestion.
  const std::vector<Case> cases = {
      {{"--port", "99999"}, {}, {"--port 99999: not a port (1-65535)"}},
      {{"--port", "8o"}, {}, {"--port 8o: not a port (1-65535)"}},
      {{}, {{"STUDIO_HOST_PORT", "abc"}}, {"STUDIO_HOST_PORT=abc: not a port (1-65535)"}},
      {{"--port"}, {}, {"--port needs a value (N)"}},
      {{"--access-log="}, {}, {"--access-log needs a value (FILE)"}},
      {{"--port", "1", "--port=2"}, {}, {"--port is given 2 times; give it once"}},
      {{"--threads", "0"}, {}, {"--threads 0: not a whole number from 1 to 1024"}},
      {{},
       {{"STUDIO_HOST_READ_TIMEOUT", "0"}},
       {"STUDIO_HOST_READ_TIMEOUT=0: not a whole number from 1 to 86400"}},
      {{"--log-format", "xml"}, {}, {"--log-format xml: not combined or json"}},
      {{},
       {{"STUDIO_HOST_QUIET", "maybe"}},
       {"STUDIO_HOST_QUIET=maybe: not a switch (true or false)"}},
      {{"--host="}, {}, {"--host needs a value (ADDR)"}},
      {{}, {{"STUDIO_HOST_HOST", ""}}, {"STUDIO_HOST_HOST=: must not be empty"}},
      {{"--allow-origin", "http://a.example,"},
       {},
       {"--allow-origin http://a.example,: holds an empty item"}},
      {{"--quiet", "--access-log", "a.log"},
       {},
       {"--quiet and --access-log a.log: give either --quiet or --access-log"}},
      {{"--prot", "18081"}, {}, {"unknown flag --prot; did you mean --port?"}},
      {{"--max-body-mib=3"}, {}, {"unknown flag --max-body-mib; did you mean --max-body-mb?"}},
      {{"--bogus"}, {}, {"unknown flag --bogus"}},
      {{"serve"}, {}, {"unexpected argument serve: studio-host takes flags only (see --help)"}},
      {{"--config", (dir / "missing.toml").string()},
       {},
       {(dir / "missing.toml").string() +
        ": cannot read the config file: No such file or directory"}},
      {{"--config", config},
       {},
       {config + ":4: prot = 1: no setting is called prot; did you mean port?",
        config + ":5: config = \"other.toml\": config is given on the command line or in the "
                 "environment only",
        config + ":6: port = 8081: port is given again (first on line 1)",
        config + ":9: cert = \"x\": no setting is called tls.cert; did you mean tls-cert?",
        config + ":3: threads = 0: not a whole number from 1 to 1024",
        config + ":7: log-format = \"xml\": not combined or json"}},
  };
  for (const Case& c : cases) {
    const Settings settings = Read(c.args, c.environment);
    // The order of the problems is left open. Each case must have arguments or a variable, because
    // the label takes the first variable's name when there are no arguments, and front() of an
    // empty list is undefined.
    EXPECT_THAT(settings.problems, testing::UnorderedElementsAreArray(c.problems))
        << (c.args.empty() ? c.environment.front().first : c.args.front());
  }
}

TEST(SettingsTest, UnknownVariablesAreWarnedAboutNotRefused) {
  // STUDIO_HOSTNAME has no underscore after HOST, so it lacks the prefix and gets no warning.
  // STUDIO_HOST_CHECK_CONFIG resembles the check_config option, but the environment may not set
  // it: it is warned about like an unknown name, and the option stays false.
  const Settings settings = Read({}, {{"STUDIO_HOST_PROT", "9000"},
                                      {"STUDIO_HOST_XYZZY", "1"},
                                      {"STUDIO_HOST_CHECK_CONFIG", "1"},
                                      {"STUDIO_HOSTNAME", "x"}});
  EXPECT_TRUE(settings.ok());
  EXPECT_THAT(settings.warnings,
              ElementsAre("the environment variable STUDIO_HOST_PROT is no setting of "
                          "studio-host and is ignored; did you mean STUDIO_HOST_PORT?",
                          "the environment variable STUDIO_HOST_XYZZY is no setting of "
                          "studio-host and is ignored",
                          HasSubstr("STUDIO_HOST_CHECK_CONFIG is no setting")));
  EXPECT_FALSE(settings.options.check_config);
}

TEST(SettingsTest, HelpListsEveryRowWithItsDefaultAndThePrecedence) {
  const Settings settings = Read({"--help"});
  EXPECT_TRUE(settings.help);
  for (const studio_host::Flag& flag : studio_host::FlagTable()) {
    // The name must be followed by a space and the row's value name, so finding the flag in some
    // other text is not enough.
    EXPECT_THAT(settings.text,
                HasSubstr("--" + std::string(flag.name) + " " + std::string(flag.value_name)));
    // The closing bracket is left out of the match, so the help may add words after the default.
    EXPECT_THAT(settings.text, HasSubstr("(default: " + studio_host::DefaultText(flag)));
  }
  EXPECT_THAT(settings.text, HasSubstr("(default: 8080)"));
  // This default depends on the machine, so the help gives it in words and not as a number.
  EXPECT_THAT(settings.text, HasSubstr("(default: hardware concurrency)"));
  EXPECT_THAT(settings.text, HasSubstr("flags > environment > file > defaults"));
}

TEST(SettingsTest, VersionIsOneLine) {
  const Settings settings = Read({"--version"});
  EXPECT_TRUE(settings.version);
  // The whole text is compared, so anything beyond the name, the version and one line end fails.
  EXPECT_EQ(settings.text, std::string("studio-host ") + studio_host::kVersion + "\n");
}

TEST(SuggestTest, ClosestNameWithinAFewEdits) {
  const std::vector<std::string> names = {
      "port", "host", "max-body-mb", "max-body-memory-mb", "read-timeout", "quiet"};
  // Two swapped letters are close enough for port, while host would need three letters changed.
  EXPECT_EQ(studio_host::ClosestName("prot", names), "port");
  // Underscores and capitals do not count as far apart, so a name written in the style of an
  // environment variable still finds its flag. The longer name must also win over max-body-mb,
  // which shares most of its parts.
  EXPECT_EQ(studio_host::ClosestName("max_body_mb", names), "max-body-mb");
  EXPECT_EQ(studio_host::ClosestName("MAX_BODY_MEMORY_MB", names), "max-body-memory-mb");
  EXPECT_EQ(studio_host::ClosestName("read-timout", names), "read-timeout");
  EXPECT_EQ(studio_host::ClosestName("queit", names), "quiet");
  // With nothing near enough the answer is empty, which lets a caller leave out the suggestion
  // instead of offering an unrelated name.
  EXPECT_EQ(studio_host::ClosestName("xyzzy", names), "");
  EXPECT_EQ(studio_host::ClosestName("verbose", names), "");
}

}  // namespace
