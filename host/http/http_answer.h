// An answer ready for the wire, the request fields that shape it, and the
// HTTP dates, entity tags and reason phrases that answers are made of. The
// server adds Date, X-Content-Type-Options and Content-Length to every
// answer and sends the rest as it is.

#ifndef STUDIO_HOST_HTTP_HTTP_ANSWER_H_
#define STUDIO_HOST_HTTP_HTTP_ANSWER_H_

#include <array>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/request_head.h"
#include "host/platform.h"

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

// The fields of `head` that RequestFields holds.
[[nodiscard]] RequestFields FieldsOf(const RequestHead& head);

// The header fields of an answer as their wire text ("Name: value\r\n"
// each), in a buffer of the answer's own for the fields most answers
// have, so that making one allocates nothing.
class AnswerFields {
 public:
  void Add(std::string_view name, std::string_view value);
  // Replaces the first field of that name (case ignored), or adds one.
  void Set(std::string_view name, std::string_view value);
  // The value of the first field named `name` (case ignored); empty when
  // absent.
  [[nodiscard]] std::string_view Find(std::string_view name) const;
  [[nodiscard]] std::string_view text() const {
    return spill_.empty() ? std::string_view(inline_.data(), size_) : std::string_view(spill_);
  }

 private:
  void Append(std::string_view part);

  std::array<char, 640> inline_{};
  std::size_t size_ = 0;
  std::string spill_;  // all of the text, once it outgrew inline_
};

struct HttpAnswer {
  int status = 200;
  // Header fields other than Date, X-Content-Type-Options, Content-Length
  // and Connection.
  AnswerFields fields;
  // The content: `body`, or when `file` is open, `content_length` bytes of
  // it from `file_offset`, sent from the file without reading it whole.
  std::string body;
  platform::File file;
  std::uint64_t file_offset = 0;
  // Sent as Content-Length. For HEAD and 304 it is what a GET would carry,
  // and no content is sent.
  std::uint64_t content_length = 0;
  bool send_content = true;
  bool close_connection = false;  // with Connection: close, as while the host stops
  // Held until the answer is written or dropped (a share of a budget).
  std::shared_ptr<void> hold;

  void Add(std::string_view name, std::string_view value) { fields.Add(name, value); }
  // Replaces the first field of `name` (case ignored), or adds one.
  void Set(std::string_view name, std::string_view value) { fields.Set(name, value); }
};

// A JSON answer of `body` with Cache-Control: no-cache (browsers and
// proxies revalidate), nothing sent but its headers for HEAD.
HttpAnswer JsonAnswer(int status, std::string body, bool head);

// The host's own error answers: the body ErrorBody(message).
HttpAnswer JsonErrorAnswer(int status, std::string_view message, bool head);

// The body of every error answer of the host: {"error": message}.
[[nodiscard]] std::string ErrorBody(std::string_view message);

// The answer of a route that takes GET and HEAD only to another method:
// OPTIONS gets the Allow field, anything else 405 with it.
HttpAnswer GetOnlyOtherMethod(const RequestFields& request);

// The reason phrase of the statuses the host sends.
[[nodiscard]] const char* ReasonPhrase(int status);

// `text` without the spaces and tabs around it.
std::string_view TrimSpace(std::string_view text);

// The IMF-fixdate form of a time ("Sun, 06 Nov 1994 08:49:37 GMT"), in a
// buffer of its own.
struct HttpDateText {
  std::array<char, 40> text{};
  std::size_t size = 0;
  [[nodiscard]] std::string_view view() const { return {text.data(), size}; }
};
[[nodiscard]] HttpDateText HttpDateOf(std::time_t t);

// A buffer for a body of at most a few dozen KiB, kept by the thread from
// one answer to the next (a static file read whole), and giving one back
// when an answer is written: so that such answers allocate nothing.
[[nodiscard]] std::string TakeBodyBuffer();
void GiveBodyBuffer(std::string&& buffer);

// A date in any of the three forms HTTP allows; nullopt when it is none.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// True when the If-None-Match field `field` ("*" or a list of entity tags)
// matches one of `tags`, compared weakly as that field asks.
bool NoneMatchHits(std::string_view field, std::initializer_list<std::string_view> tags);

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_HTTP_ANSWER_H_
