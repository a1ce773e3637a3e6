/*
 * Turns a connection's bytes into a RequestHead and, for a chunked body, into data in the caller's
 * buffer. Beast's parser calls back into Parser, whose methods write straight into the reader's
 * private members; an error code set in a callback stops the parse, while the status to answer
 * with is kept apart in refusal_. ReadHead is called until the head is whole, then ReadChunks if
 * the body is chunked, and Start before the next request.
 */
#include "host/http/request_reader.h"

#include <cctype>
#include <new>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace studio_host {
namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;

// Few words for the log line about a request Beast's parser refused.
std::string_view ReasonOf(const error_code& ec) {
  // Each reason is a string literal, so the view that Refusal keeps stays valid whatever becomes
  // of the parser.
  if (ec == http::error::bad_method) return "bad method";
  if (ec == http::error::bad_target) return "bad target";
  if (ec == http::error::bad_version) return "bad version";
  if (ec == http::error::bad_field) return "bad field";
  if (ec == http::error::bad_value) return "bad field value";
  if (ec == http::error::bad_line_ending) return "bad line ending";
  if (ec == http::error::bad_content_length) return "bad Content-Length";
  if (ec == http::error::multiple_content_length) return "more than one Content-Length";
  if (ec == http::error::bad_transfer_encoding) return "bad Transfer-Encoding";
  if (ec == http::error::bad_chunk) return "bad chunk";
  if (ec == http::error::bad_chunk_extension) return "bad chunk extension";
  if (ec == http::error::bad_obs_fold) return "bad folded field";
  return "malformed request";
}

// Whether `value` is a Host field's value as HTTP writes it, uri-host
// [":" port]: a bracketed IPv6 literal, or a name or IPv4 address of the
// characters a URI's host may hold, with no empty label but a final dot
// (the root's), and a port of at most five digits.
bool IsValidHost(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (value.starts_with('[')) {
    // "[::1]:8080" has its bracket at 4, so "::1" is checked here and "8080" is left as the port.
    // "[]" gives 1 and is refused, as is anything but a colon after the bracket.
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (const char c : value.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    host = {};
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    // Splits at the first colon, so "a:1:2" leaves "1:2" as the port, which fails the digit check
    // below. Without a colon the whole value is the host.
    const std::size_t colon = value.find(':');
    host = value.substr(0, colon);
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
    static constexpr std::string_view kMarks = "-._~!$&'()*+,;=%";
    if (host.empty() || host.front() == '.' || host.find("..") != std::string_view::npos) {
      return false;
    }
    for (const char c : host) {
      // The cast matters: a negative char passed to isalnum is undefined behaviour.
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          kMarks.find(c) == std::string_view::npos) {
        return false;
      }
    }
  }
  if (port.size() > 5) return false;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
  }
  // Five digits against five compare as text just as they do as numbers, so "65536" is refused.
  // Shorter ports cannot exceed 9999, and an empty one, as in "host:", passes.
  return port.size() < 5 || port <= "65535";
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

class RequestReader::Parser final : public http::basic_parser<true> {
 public:
  explicit Parser(RequestReader& reader) : reader_(reader) {
    header_limit(static_cast<std::uint32_t>(reader.limits_.max_head_bytes));
    body_limit(boost::none);  // the reader's own limit applies, and answers 413
  }

 private:
  void on_request_impl(http::verb method, boost::beast::string_view method_text,
                       boost::beast::string_view target, int version, error_code& ec) override {
    if (method == http::verb::unknown) {
      reader_.Refuse(501, "unknown method");
      ec = http::error::bad_method;
      return;
    }
    if (target.size() > reader_.limits_.max_target_bytes) {
      reader_.Refuse(414, "target too long");
      ec = http::error::bad_target;
      return;
    }
    // FinishHead cuts method and target out of text_ by their sizes alone, so they must be its
    // first contents, in this order.
    reader_.text_.append(method_text.data(), method_text.size());
    reader_.text_.append(target.data(), target.size());
    reader_.method_size_ = static_cast<std::uint32_t>(method_text.size());
    reader_.target_size_ = static_cast<std::uint32_t>(target.size());
    reader_.head_.version = version;
  }

  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}

  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code& ec) override {
    // Appending a trailer's text could also move text_, and the views already handed out in head_
    // would dangle.
    if (reader_.head_done_) return;  // a trailer's fields: nobody reads them
    if (reader_.spans_.size() >= reader_.limits_.max_fields) {
      reader_.Refuse(431, "too many fields");
      ec = http::error::header_limit;
      return;
    }
    std::string& text = reader_.text_;
    // Offsets are stored rather than views, since later appends may reallocate text_. With "GET/a"
    // already held, "Host: b.io" is recorded as name 5 size 4, value 9 size 4.
    const auto at = static_cast<std::uint32_t>(text.size());
    text.append(name.data(), name.size());
    text.append(value.data(), value.size());
    reader_.spans_.push_back({at, static_cast<std::uint32_t>(name.size()),
                              at + static_cast<std::uint32_t>(name.size()),
                              static_cast<std::uint32_t>(value.size())});
  }

  void on_header_impl(error_code& ec) override {
    RequestHead& head = reader_.head_;
    head.chunked = chunked();
    const auto length = content_length();
    head.content_length =
        length && !head.chunked ? std::optional<std::uint64_t>(*length) : std::nullopt;
    head.keep_alive = keep_alive();
    // Comes after the lines above because FinishHead reads content_length to set too_large_.
    reader_.FinishHead();
    if (reader_.refusal_.status != 0) ec = http::error::bad_field;
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

  // A body of declared length is read by the caller, never fed to the parser.
  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view,
                            error_code& ec) override {
    // Subtracting avoids the overflow that adding a huge chunk size could cause. It relies on the
    // body being within the limit so far: with a limit of 64 MiB and 60 held, a 5 MiB chunk is
    // over before any of its data is stored.
    if (size > reader_.limits_.max_body_bytes - reader_.body_->size()) {
      reader_.too_large_ = true;
      ec = http::error::body_limit;
    }
  }

  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 error_code&) override {
    reader_.body_->append(body.data(), body.size());
    return body.size();
  }

  void on_finish_impl(error_code&) override { reader_.body_done_ = true; }

  RequestReader& reader_;
};

// limits_ is declared before parser_ and so is set first; Parser's constructor reads it.
RequestReader::RequestReader(const RequestLimits& limits)
    : limits_(limits), parser_(new Parser(*this)) {
  text_.reserve(1024);
  spans_.reserve(32);
  fields_.reserve(32);
}

RequestReader::~RequestReader() { delete parser_; }

void RequestReader::Start() {
  // The new parser takes over the same storage, and clear() below keeps the capacity of the string
  // and vectors. Views from the previous head() end here.
  parser_->~Parser();
  new (parser_) Parser(*this);
  text_.clear();
  spans_.clear();
  fields_.clear();
  head_ = RequestHead();
  method_size_ = target_size_ = 0;
  head_done_ = body_done_ = too_large_ = false;
  refusal_ = Refusal();
  body_ = nullptr;
}

// The first refusal stands. An unknown method sets 501 in the callback, and the 400 that ReadHead
// then derives from the error code changes nothing.
void RequestReader::Refuse(int status, std::string_view reason) {
  if (refusal_.status == 0) refusal_ = {status, reason};
}

// Makes the views once text_ has stopped growing; text_ and fields_ must then stay untouched until
// Start. head_done_ is set even when a check below refuses the head.
void RequestReader::FinishHead() {
  head_done_ = true;
  for (const Span& span : spans_) {
    fields_.push_back({std::string_view(text_).substr(span.name_at, span.name_size),
                       std::string_view(text_).substr(span.value_at, span.value_size)});
  }
  head_.fields = fields_;
  head_.method = std::string_view(text_).substr(0, method_size_);
  head_.target = std::string_view(text_).substr(method_size_, target_size_);
  // "/a?b=1" gives "/a"; without a '?' the path is the whole target.
  head_.path = head_.target.substr(0, head_.target.find('?'));
  // One Host, present in HTTP/1.1, and a host[:port]: a field name with
  // white space before its colon is Beast's "bad field" already.
  std::size_t hosts = 0;
  for (const HeaderField& field : fields_) {
    if (!EqualsIgnoringCase(field.name, "Host")) continue;
    if (++hosts > 1) return Refuse(400, "more than one Host");
    if (!IsValidHost(field.value)) return Refuse(400, "bad Host");
  }
  if (hosts == 0 && head_.version >= 11) return Refuse(400, "no Host");
  // Beast reads "chunked" as the last coding; any other coding is one the
  // host cannot undo, and without chunked the body's end is unknown.
  if (const std::string_view coding = head_.Field("Transfer-Encoding"); !coding.empty()) {
    // "gzip, chunked" is not equal to "chunked" and is refused too.
    if (!EqualsIgnoringCase(Trim(coding), "chunked")) {
      return Refuse(501, "transfer coding");
    }
  }
  head_.expects_continue =
      head_.version >= 11 && EqualsIgnoringCase(Trim(head_.Field("Expect")), "100-continue");
  // Covers a declared length only; a chunked body is measured in on_chunk_header_impl as it
  // arrives.
  too_large_ = head_.content_length && *head_.content_length > limits_.max_body_bytes;
}

std::size_t RequestReader::ReadHead(std::string_view bytes) {
  if (head_done_ || refusal_.status != 0) return 0;
  error_code ec;
  const std::size_t used = parser_->put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  // An unfinished head is no refusal: the caller comes back with the same bytes and more.
  if (ec == http::error::need_more) return 0;
  if (ec) {
    Refuse(ec == http::error::header_limit ? 431 : 400, ReasonOf(ec));
    return used;
  }
  return head_done_ ? used : 0;
}

std::size_t RequestReader::ReadChunks(std::string_view bytes, std::string* body) {
  if (body_done_ || refusal_.status != 0 || bytes.empty()) return 0;
  body_ = body;
  // ReadHead leaves eager off, so put stops at the end of the head, before any chunk callback
  // could use a null body_. Here it carries on through as many chunks as `bytes` holds.
  parser_->eager(true);
  error_code ec;
  const std::size_t used = parser_->put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  // Running out of bytes is normal between reads, and a body over the limit must keep its 413
  // rather than become a 400.
  if (ec && ec != http::error::need_more && !too_large_) Refuse(400, ReasonOf(ec));
  return used;
}

}  // namespace studio_host
