// Documents in the stored form, byte for byte, shared by the writer tests
// and the handler tests that must produce them.

#ifndef STUDIO_TESTS_SUPPORT_STORED_SAMPLES_H_
#define STUDIO_TESTS_SUPPORT_STORED_SAMPLES_H_

namespace studio_test {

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

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_STORED_SAMPLES_H_
