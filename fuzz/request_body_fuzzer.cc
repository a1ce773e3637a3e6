// Parses arbitrary request bodies under each kind of Content-Type the host
// knows. Parsing must never crash, and every text it hands to handlers must
// be valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/routing/request_body.h"
#include "studio/json/utf8.h"

namespace {

constexpr const char* kContentTypes[] = {
    "multipart/form-data; boundary=XyZ",
    "multipart/form-data; boundary=\"a b\"",
    "application/x-www-form-urlencoded",
    "application/json",
    "multipart/form-data",
};

void CheckUtf8(const std::string& text) {
  if (!studio::utf8::IsValid(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* content_type =
      kContentTypes[data[0] % (sizeof(kContentTypes) / sizeof(kContentTypes[0]))];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  studio::Request request;
  if (!studio_host::ParseBody(content_type, body, &request).ok()) return 0;
  for (const char* name : {"packId", "assets", "file", "a", ""}) {
    if (const std::string* field = request.form(name)) CheckUtf8(*field);
    if (const studio::UploadedFile* file = request.file(name)) CheckUtf8(file->filename());
  }
  return 0;
}
