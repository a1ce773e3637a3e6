// An answer ready for the wire, the request fields that shape it, and the
// HTTP dates and entity tags that validators compare. The HTTP server adds
// Date and X-Content-Type-Options to every answer and sends the rest as is.

#ifndef STUDIO_HOST_HTTP_HTTP_ANSWER_H_
#define STUDIO_HOST_HTTP_HTTP_ANSWER_H_

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <restinio/sendfile.hpp>

namespace studio_host {

// The request header fields that conditional, ranged and compressed answers
// depend on; empty when absent.
struct RequestFields {
  std::string_view method;
  std::string_view if_none_match;
  std::string_view if_modified_since;
  std::string_view range;
  std::string_view if_range;
  std::string_view accept_encoding;
};

struct HttpAnswer {
  int status = 200;
  // Header fields other than Content-Length, Date and X-Content-Type-Options.
  std::vector<std::pair<std::string, std::string>> headers;
  // The content: `body`, or when `file` is open, `content_length` bytes of
  // it from `file_offset`, sent from the file without reading it whole.
  std::string body;
  restinio::file_descriptor_holder_t file{restinio::null_file_descriptor()};
  std::uint64_t file_offset = 0;
  std::uint64_t file_size = 0;
  // Sent as Content-Length. For HEAD and 304 it is what a GET would carry,
  // and no content is sent.
  std::uint64_t content_length = 0;
  bool send_content = true;
  bool close_connection = false;  // with Connection: close, as while the host stops
  // The request's body was left unread: the answer goes out at once, from
  // within RESTinio's handler call, and the connection closes after it.
  bool close_now = false;

  void Add(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  // Replaces every field of `name` (compared without case) by one.
  void Set(std::string name, std::string value);
};

// A JSON answer of `body` with Cache-Control: no-cache (browsers and
// proxies revalidate), nothing sent but its headers for HEAD.
HttpAnswer JsonAnswer(int status, std::string body, bool head);

// The host's own error answers: {"error": message}.
HttpAnswer JsonErrorAnswer(int status, std::string_view message, bool head);

// The answer of a route that takes GET and HEAD only to another method:
// OPTIONS gets the Allow field, anything else 405 with it.
HttpAnswer GetOnlyOtherMethod(const RequestFields& request);

// `text` without the spaces and tabs around it.
std::string_view TrimSpace(std::string_view text);

// True when `a` and `b` are equal with ASCII letters compared without case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The IMF-fixdate form of `t` ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::time_t t);

// A date in any of the three forms HTTP allows; nullopt when it is none.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// True when the If-None-Match field `field` ("*" or a list of entity tags)
// matches one of `tags`, compared weakly as that field asks.
bool NoneMatchHits(std::string_view field, std::initializer_list<std::string_view> tags);

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_HTTP_ANSWER_H_
