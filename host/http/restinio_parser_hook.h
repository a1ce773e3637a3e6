// Overrides RESTinio's private create_parser_settings<>() so that request
// heads and bodies go the host's way instead of RESTinio's:
// - a body over the size limit, declared or found while it arrives, ends
//   the request at once: it completes with an empty body, marked (with field
//   names no client can send, as names end at ':'), the host answers 413 and
//   closes, and the connection's lingering close drops the rest;
// - with "Expect: 100-continue", a request the host refuses anyway (no such
//   route, a refused origin) completes at once the same way, and any other
//   gets "100 Continue" once its body is admitted;
// - a body is admitted by the connection's body budget before it is read,
//   and goes into one buffer of its final size when its length is known.
//
// RESTinio's parser callbacks are chosen by the traits' http_methods_mapper_t,
// so a mapper of our own selects these.
//
// Written for RESTinio 0.6 (asserted below): it relies on
// restinio::impl::create_parser_settings, http_parser_ctx_t's m_header,
// m_body, m_limits and m_leading_headers_completed, the callbacks
// restinio_headers_complete_cb, restinio_body_cb and
// restinio_message_complete_cb, and the text of its "parser error" log line
// (host/http/connection_socket.cc). RESTinio 0.7 replaced these; an upgrade must
// port this hook to its replacement or lose what is listed above.
//
// Included by exactly one source file, before RESTinio instantiates its
// server.

#ifndef STUDIO_HOST_HTTP_RESTINIO_PARSER_HOOK_H_
#define STUDIO_HOST_HTTP_RESTINIO_PARSER_HOOK_H_

#include <climits>
#include <cstdint>
#include <string>

#include <restinio/all.hpp>
#include <restinio/version.hpp>

#include "host/http/connection_socket.h"
#include "host/http/drain.h"

static_assert(RESTINIO_VERSION_MAJOR == 0 && RESTINIO_VERSION_MINOR == 6,
              "host/http/restinio_parser_hook.h overrides a private function of RESTinio 0.6");

namespace studio_host {

// The request's body was over the limit and was not read: answer 413.
inline constexpr char kBodyTooLargeField[] = "studio:body-too-large";
// The request's body was not read: answer at once and close.
inline constexpr char kBodyUnreadField[] = "studio:body-unread";
struct LimitedBodyMethods : restinio::default_http_methods_t {};

inline bool IsMarkedTooLarge(const restinio::impl::http_parser_ctx_t& ctx) {
  return ctx.m_header.has_field(kBodyTooLargeField);
}

inline void MarkUnread(restinio::impl::http_parser_ctx_t& ctx, bool too_large) {
  if (too_large && !IsMarkedTooLarge(ctx)) ctx.m_header.set_field(kBodyTooLargeField, "1");
  if (!ctx.m_header.has_field(kBodyUnreadField)) ctx.m_header.set_field(kBodyUnreadField, "1");
  std::string().swap(ctx.m_body);
}

inline bool ExpectsContinue(const http_parser& parser, const restinio::http_request_header_t& h) {
  if (parser.http_major != 1 || parser.http_minor == 0) return false;  // 1.0 knows no 100
  const auto expect = h.opt_value_of(restinio::http_field::expect);
  return expect && restinio::impl::is_equal_caseless(*expect, "100-continue");
}

}  // namespace studio_host

namespace restinio::impl {

template <>
inline http_parser_settings create_parser_settings<studio_host::LimitedBodyMethods>() noexcept {
  http_parser_settings settings = create_parser_settings<default_http_methods_t>();
  // Drain follows each request from its first byte, by its connection.
  settings.on_message_begin = [](http_parser*) -> int {
    if (const void* connection = studio_host::CurrentConnection())
      studio_host::Drain::Process().Began(connection);
    return 0;
  };
  // Returning 1 skips the body: the request completes at the end of its head.
  settings.on_headers_complete = [](http_parser* parser) -> int {
    auto* ctx = reinterpret_cast<http_parser_ctx_t*>(parser->data);
    if (const void* connection = studio_host::CurrentConnection()) {
      studio_host::Drain::Process().Arrived(
          connection, http_method_str(static_cast<http_method>(parser->method)),
          ctx->m_header.request_target());
    }
    ctx->m_leading_headers_completed = true;
    const bool sized = parser->content_length != ULLONG_MAX;
    const bool chunked = (parser->flags & F_CHUNKED) != 0;
    if (!chunked && (!sized || parser->content_length == 0)) return 0;  // no body
    const std::uint64_t limit = ctx->m_limits.max_body_size();
    if (sized && parser->content_length > limit) {
      studio_host::MarkUnread(*ctx, true);
      return 1;
    }
    studio_host::ConnectionState* connection = studio_host::CurrentConnection();
    if (connection == nullptr) return restinio_headers_complete_cb(parser);
    const bool expects = studio_host::ExpectsContinue(*parser, ctx->m_header);
    const auto& refuses = connection->service().config().answers_before_body;
    if (expects && refuses &&
        refuses(http_method_str(static_cast<http_method>(parser->method)), ctx->m_header)) {
      studio_host::MarkUnread(*ctx, false);
      return 1;
    }
    connection->ReserveBody(sized ? parser->content_length : limit, expects);
    return 0;
  };
  settings.on_body = [](http_parser* parser, const char* at, size_t length) -> int {
    auto* ctx = reinterpret_cast<http_parser_ctx_t*>(parser->data);
    if (ctx->m_body.size() + length > ctx->m_limits.max_body_size()) {
      // Found while a chunked body arrives: the request ends here.
      studio_host::MarkUnread(*ctx, true);
      return restinio_message_complete_cb<studio_host::LimitedBodyMethods>(parser);
    }
    // A body of known length goes into one buffer of its final size (what
    // is still to come is in content_length), once it is admitted.
    if (parser->content_length != ULLONG_MAX && (parser->flags & F_CHUNKED) == 0) {
      const std::size_t total = ctx->m_body.size() + length + parser->content_length;
      studio_host::ConnectionState* connection = studio_host::CurrentConnection();
      if (ctx->m_body.capacity() < total &&
          (connection == nullptr || connection->body_admitted())) {
        ctx->m_body.reserve(total);
      }
    }
    return restinio_body_cb(parser, at, length);
  };
  settings.on_message_complete = [](http_parser* parser) -> int {
    if (studio_host::ConnectionState* connection = studio_host::CurrentConnection()) {
      connection->NoteRequestRead();
    }
    return restinio_message_complete_cb<studio_host::LimitedBodyMethods>(parser);
  };
  // Chunk boundaries are of no use here; recording them would let a body of
  // tiny chunks grow memory past the limit.
  settings.on_chunk_header = [](http_parser*) -> int { return 0; };
  return settings;
}

}  // namespace restinio::impl

#endif  // STUDIO_HOST_HTTP_RESTINIO_PARSER_HOOK_H_
