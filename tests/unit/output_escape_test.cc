// The escape of client text for lines of output, shared by the host and the
// module.

#include <gtest/gtest.h>

#include <string>

#include "studio/json/utf8.h"

namespace {

TEST(OutputEscapeTest, ControlsSeparatorsAndBrokenBytesAsTheirBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain /path?q=\"1\" \\ é 한", "plain /path?q=\"1\" \\ é 한"},
      {"line\r\nnext\t", R"(line\x0D\x0Anext\x09)"},
      {std::string("nul\0", 4), R"(nul\x00)"},
      {"\x1b[2J\x7f", R"(\x1B[2J\x7F)"},
      {"\xc2\x80\xc2\x9b"
       "31m\xc2\x9f\xc2\xa0",
       "\\xC2\\x80\\xC2\\x9B31m\\xC2\\x9F\xc2\xa0"},  // C1 controls; U+00A0 stays
      {"a\xe2\x80\xa8z\xe2\x80\xa9\xe2\x80\xa7", "a\\xE2\\x80\\xA8z\\xE2\\x80\\xA9\xe2\x80\xa7"},
      {"\x9b[31m \xff \xc3", R"(\x9B[31m \xFF \xC3)"},  // ill-formed bytes
  };
  for (const auto& c : cases) EXPECT_EQ(studio::utf8::EscapedForOutput(c.in), c.out) << c.in;
}

}  // namespace
