// The head of a request as the wire delivered it: request line and header
// fields, and what they say about the body and the connection. Its views
// point into the connection's own storage and stay valid until the
// request's answer is written.

#ifndef STUDIO_HOST_HTTP_REQUEST_HEAD_H_
#define STUDIO_HOST_HTTP_REQUEST_HEAD_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace studio_host {

struct HeaderField {
  std::string_view name;
  std::string_view value;  // without the white space around it
};

// True when `a` and `b` are equal with ASCII letters compared without case.
[[nodiscard]] bool EqualsIgnoringCase(std::string_view a, std::string_view b);

struct RequestHead {
  std::string_view method;
  std::string_view target;                      // as sent, with the query
  std::string_view path;                        // the target without its query
  int version = 11;                             // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::span<const HeaderField> fields;          // in the order sent
  std::optional<std::uint64_t> content_length;  // none when absent or chunked
  bool chunked = false;
  bool keep_alive = true;         // what the request asks of the connection
  bool expects_continue = false;  // HTTP/1.1 with "Expect: 100-continue"

  // The value of the first field named `name` (case ignored); empty when
  // absent.
  [[nodiscard]] std::string_view Field(std::string_view name) const {
    for (const HeaderField& field : fields) {
      if (EqualsIgnoringCase(field.name, name)) return field.value;
    }
    return {};
  }
  [[nodiscard]] bool has_body() const { return chunked || content_length.value_or(0) > 0; }
};

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_REQUEST_HEAD_H_
