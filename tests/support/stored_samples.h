// Documents in the stored form, byte for byte, shared by the writer tests
// and the handler tests that must produce them.

#ifndef STUDIO_TESTS_SUPPORT_STORED_SAMPLES_H_
#define STUDIO_TESTS_SUPPORT_STORED_SAMPLES_H_

#include <string>
#include <string_view>

namespace studio_test {

// The catalogue written by the first registration of {"id": "a", "label":
// "A"}.
inline constexpr char kCatalogueSample[] =
    "{\n"
    "  \"assets\": [\n"
    "    {\n"
    "      \"id\": \"a\",\n"
    "      \"label\": \"A\"\n"
    "    }\n"
    "  ],\n"
    "  \"categories\": []\n"
    "}";

// The manifest of pack p1 saved with no name, no vendor field and one asset
// a with no label, no category and an image in the default format.
inline constexpr char kManifestSample[] =
    "{\n"
    "    \"id\": \"p1\",\n"
    "    \"name\": \"p1\",\n"
    "    \"vendor\": \"Unknown\",\n"
    "    \"version\": \"1.0.0\",\n"
    "    \"assets\": [\n"
    "        {\n"
    "            \"id\": \"a\",\n"
    "            \"label\": \"a\",\n"
    "            \"category\": \"Other\",\n"
    "            \"views\": {\n"
    "                \"icon\": \"a.png\",\n"
    "                \"front\": \"a.png\"\n"
    "            }\n"
    "        }\n"
    "    ]\n"
    "}";

// `lf_text` with the line ends documents get on this platform: a carriage
// return and a line feed on Windows, a line feed elsewhere.
inline std::string NativeLineEnds(std::string_view lf_text) {
#ifdef _WIN32
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return std::string(lf_text);
#endif
}

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_STORED_SAMPLES_H_
