// Answering bodies over the size limit with 413 instead of a dropped
// connection.
//
// RESTinio fails the HTTP parser when a body passes the limit, which closes
// the connection without an answer. Its parser callbacks are chosen by the
// traits' http_methods_mapper_t, so a mapper of our own selects callbacks
// that instead mark the request (with a field name no client can send, as
// names end at ':') and drop the rest of the body as it arrives. The request
// then completes normally, with an empty body, and the host answers 413.
// Memory stays bounded by the limit however large the body.
//
// Included by exactly one source file, before RESTinio instantiates its
// server.

#ifndef STUDIO_HOST_BODY_LIMIT_H_
#define STUDIO_HOST_BODY_LIMIT_H_

#include <climits>
#include <string>

#include <restinio/all.hpp>

namespace studio_host {

inline constexpr char kBodyTooLargeField[] = "studio:body-too-large";

struct LimitedBodyMethods : restinio::default_http_methods_t {};

inline bool IsMarkedTooLarge(const restinio::impl::http_parser_ctx_t& ctx) {
  return ctx.m_header.has_field(kBodyTooLargeField);
}

inline void MarkTooLarge(restinio::impl::http_parser_ctx_t& ctx) {
  if (!IsMarkedTooLarge(ctx)) ctx.m_header.set_field(kBodyTooLargeField, "1");
  std::string().swap(ctx.m_body);
}

}  // namespace studio_host

namespace restinio::impl {

template <>
inline http_parser_settings create_parser_settings<studio_host::LimitedBodyMethods>() noexcept {
  http_parser_settings settings = create_parser_settings<default_http_methods_t>();
  settings.on_headers_complete = [](http_parser* parser) -> int {
    auto* ctx = reinterpret_cast<http_parser_ctx_t*>(parser->data);
    if (parser->content_length != ULLONG_MAX &&
        parser->content_length > ctx->m_limits.max_body_size()) {
      ctx->m_leading_headers_completed = true;
      studio_host::MarkTooLarge(*ctx);
      return 0;
    }
    return restinio_headers_complete_cb(parser);
  };
  settings.on_body = [](http_parser* parser, const char* at, size_t length) -> int {
    auto* ctx = reinterpret_cast<http_parser_ctx_t*>(parser->data);
    if (studio_host::IsMarkedTooLarge(*ctx)) return 0;
    if (ctx->m_body.size() + length > ctx->m_limits.max_body_size()) {
      studio_host::MarkTooLarge(*ctx);
      return 0;
    }
    return restinio_body_cb(parser, at, length);
  };
  // Chunk boundaries are of no use here; recording them would let a body of
  // tiny chunks grow memory past the limit.
  settings.on_chunk_header = [](http_parser*) -> int { return 0; };
  return settings;
}

}  // namespace restinio::impl

#endif  // STUDIO_HOST_BODY_LIMIT_H_
