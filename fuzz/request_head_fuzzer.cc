// Reads arbitrary bytes as one connection's requests, one after another,
// the way the server feeds its reader: heads from a buffer that grows as
// bytes arrive (in pieces whose sizes the first byte chooses), chunked
// bodies through the parser, bodies of declared length skipped. Reading
// must never crash, and what it hands on must keep the limits and the
// shape it promises.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/http/request_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckHead(const studio_host::RequestHead& head, const studio_host::RequestLimits& limits) {
  Check(!head.method.empty());
  Check(head.target.size() <= limits.max_target_bytes);
  Check(head.target.substr(0, head.path.size()) == head.path);
  Check(head.fields.size() <= limits.max_fields);
  Check(head.version == 10 || head.version == 11);
  Check(!(head.chunked && head.content_length));
  for (const studio_host::HeaderField& field : head.fields) {
    Check(!field.name.empty());
    Check(field.name.find_first_of(" \t:\r\n") == std::string_view::npos);
    Check(field.value.find_first_of("\r\n") == std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  studio_host::RequestLimits limits;
  limits.max_head_bytes = 2048;
  limits.max_fields = 16;
  limits.max_target_bytes = 256;
  limits.max_body_bytes = 1024;
  studio_host::RequestReader reader(limits);
  std::string buffer;
  std::string body;
  for (int requests = 0; requests < 64 && !input.empty(); ++requests) {
    reader.Start();
    body.clear();
    // The head, from what has arrived so far.
    std::size_t used = 0;
    while (used == 0 && reader.refusal().status == 0) {
      if (input.empty()) return 0;  // the connection ends in the middle of a head
      const std::size_t n = std::min(piece, input.size());
      buffer.append(input.substr(0, n));
      input.remove_prefix(n);
      used = reader.ReadHead(buffer);
    }
    if (const int status = reader.refusal().status; status != 0) {
      Check(status == 400 || status == 414 || status == 431 || status == 501);
      return 0;  // the connection closes after the answer
    }
    Check(reader.head_done());
    Check(used <= buffer.size());
    CheckHead(reader.head(), limits);
    buffer.erase(0, used);
    const studio_host::RequestHead& head = reader.head();
    if (reader.too_large()) return 0;  // 413, and the connection closes
    if (head.content_length) {
      const std::size_t skip = std::min<std::size_t>(*head.content_length, buffer.size());
      buffer.erase(0, skip);
      continue;
    }
    if (!head.chunked) continue;
    while (!reader.body_done()) {
      const std::size_t taken = reader.ReadChunks(buffer, &body);
      Check(taken <= buffer.size());
      buffer.erase(0, taken);
      Check(body.size() <= limits.max_body_bytes);
      if (reader.too_large()) return 0;
      if (reader.refusal().status != 0) {
        Check(reader.refusal().status == 400);
        return 0;
      }
      if (taken == 0 && !reader.body_done()) {
        if (input.empty()) return 0;
        const std::size_t n = std::min(piece, input.size());
        buffer.append(input.substr(0, n));
        input.remove_prefix(n);
      }
    }
  }
  return 0;
}
