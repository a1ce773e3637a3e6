/*
 * Calls ParseOptions directly, with no host process, on an argument list, the directory the
 * default module path is built from and the directory a relative static folder is joined to. ok()
 * is tested first, since the fields are read through the result; message() explains a parse that
 * failed. Defaults, accepted spellings and refused arguments are covered in turn.
 */
#include "host/cli.h"

#include <gtest/gtest.h>

namespace {

using studio_host::ParseOptions;

TEST(CliTest, Defaults) {
  auto options = ParseOptions({}, "/opt/bin", "/work/lib");
  ASSERT_TRUE(options.ok()) << options.message();
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 8080);
  EXPECT_EQ(options->module_path, "/opt/bin/libstudio_service.so");
  EXPECT_EQ(options->static_folder, "/work/lib/static");
  // A lower bound, so the test does not depend on the count picked when --threads is absent.
  EXPECT_GE(options->threads, 1u);
  EXPECT_EQ(options->max_body_mb, 64u);
  EXPECT_EQ(options->read_timeout_s, 60u);
  EXPECT_EQ(options->write_timeout_s, 60u);
  EXPECT_EQ(options->max_connections, 4096u);
}

TEST(CliTest, EveryFlagInBothSpellings) {
  // The spaced and the "=" forms are mixed in one list, so taking one argument too many or too few
  // after a flag would upset the next.
  auto options = ParseOptions(
      {"--host", "0.0.0.0", "--port=0", "--module", "m.so", "--static-folder=pub", "--threads", "3",
       "--max-body-mb=2", "--read-timeout", "5", "--write-timeout=7", "--max-connections", "10"},
      "/bin", "/lib");
  ASSERT_TRUE(options.ok()) << options.message();
  EXPECT_EQ(options->host, "0.0.0.0");
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->module_path, "m.so");
  // The relative "pub" is joined to "/lib"; the absolute path below is kept as given.
  EXPECT_EQ(options->static_folder, "/lib/pub");
  EXPECT_EQ(options->threads, 3u);
  EXPECT_EQ(options->max_body_mb, 2u);
  EXPECT_EQ(options->read_timeout_s, 5u);
  EXPECT_EQ(options->write_timeout_s, 7u);
  EXPECT_EQ(options->max_connections, 10u);
  auto absolute = ParseOptions({"--static-folder", "/srv/static"}, "/bin", "/lib");
  EXPECT_EQ(absolute->static_folder, "/srv/static");
}

TEST(CliTest, BadArgumentsAreRefused) {
  // The numbers sit at the edges: 65536 is one past the largest port, 86401 is one day plus a
  // second, and "8o" has a digit followed by a letter.
  const std::vector<std::vector<std::string>> bad = {{"--port"},
                                                     {"--port", "65536"},
                                                     {"--port", "-1"},
                                                     {"--port", "8o"},
                                                     {"--threads", "0"},
                                                     {"--max-body-mb", "0"},
                                                     {"--read-timeout", "0"},
                                                     {"--write-timeout", "86401"},
                                                     {"--max-connections", "0"},
                                                     {"--bogus"},
                                                     {"serve"},
                                                     {"--host="}};
  for (const auto& args : bad) {
    EXPECT_FALSE(ParseOptions(args, "/bin", "/lib").ok()) << args[0];
  }
}

}  // namespace
