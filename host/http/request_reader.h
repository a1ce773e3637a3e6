// Reads one request after another off a connection's bytes with Beast's
// HTTP/1.1 parser: the head into storage of the reader's own (kept from one
// request to the next, so that a request allocates nothing), a chunked body
// into the caller's buffer. A body of declared length is the caller's to
// read: its bytes need no parsing. What the request may not be or hold is
// refused with the status that answers it, before any handler sees it: a
// head that does not parse, HTTP/1.1 without Host, two Host fields or one
// that is no host[:port] (400), a target over the limit (414), a head over
// the limit or with too many fields (431), an unknown method or a transfer
// coding other than chunked (501).

#ifndef STUDIO_HOST_HTTP_REQUEST_READER_H_
#define STUDIO_HOST_HTTP_REQUEST_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/request_head.h"

namespace studio_host {

struct RequestLimits {
  std::size_t max_head_bytes = 80 * 1024;   // request line and fields: more is 431
  std::size_t max_fields = 100;             // more is 431
  std::size_t max_target_bytes = 8192;      // a longer target is 414
  std::uint64_t max_body_bytes = 64 << 20;  // a larger body is 413
};

// Why a request is refused before it reaches a handler: the status that
// answers it and a few words for the log ("bad field").
struct Refusal {
  int status = 0;  // 0: not refused
  std::string_view reason;
};

class RequestReader {
 public:
  explicit RequestReader(const RequestLimits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Begins the next request; what the last one held is dropped.
  void Start();

  // Parses the head from `bytes`, all that has arrived of the request so
  // far from its first byte. Returns 0 until the head is whole, then the
  // size of the head; refusal() tells whether it was refused instead.
  std::size_t ReadHead(std::string_view bytes);
  [[nodiscard]] bool head_done() const { return head_done_; }
  [[nodiscard]] const Refusal& refusal() const { return refusal_; }
  // Valid once head_done().
  [[nodiscard]] const RequestHead& head() const { return head_; }

  // Whether the body is over the limit: declared so in the head, or found
  // so while its chunks arrive. Such a request is answered 413 without its
  // body.
  [[nodiscard]] bool too_large() const { return too_large_; }

  // Parses a chunked body from `bytes`, appending its data to `*body`;
  // returns the bytes taken. body_done() once the last chunk and the
  // trailer have arrived; too_large() or refusal() (400) instead.
  std::size_t ReadChunks(std::string_view bytes, std::string* body);
  [[nodiscard]] bool body_done() const { return body_done_; }

 private:
  class Parser;
  friend class Parser;
  struct Span {
    std::uint32_t name_at, name_size, value_at, value_size;
  };

  void Refuse(int status, std::string_view reason);
  void FinishHead();

  const RequestLimits limits_;
  Parser* parser_;           // made once, made anew in place for each request
  std::string text_;         // method, target, names and values
  std::vector<Span> spans_;  // where each field is in text_
  std::vector<HeaderField> fields_;
  RequestHead head_;
  std::uint32_t method_size_ = 0;
  std::uint32_t target_size_ = 0;
  bool head_done_ = false;
  bool body_done_ = false;
  bool too_large_ = false;
  Refusal refusal_;
  std::string* body_ = nullptr;  // where chunk data goes
};

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_REQUEST_READER_H_
