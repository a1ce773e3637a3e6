// Overrides RESTinio's private create_parser_settings<>() so that bodies over
// the size limit are answered 413 instead of the connection being dropped.
//
// RESTinio fails the HTTP parser when a body passes the limit, which closes
// the connection without an answer. Its parser callbacks are chosen by the
// traits' http_methods_mapper_t, so a mapper of our own selects callbacks
// that instead mark the request (with a field name no client can send, as
// names end at ':') and drop the rest of the body as it arrives. The request
// then completes normally, with an empty body, and the host answers 413.
// Memory stays bounded by the limit however large the body.
//
// Written for RESTinio 0.6 (asserted below): it relies on
// restinio::impl::create_parser_settings, http_parser_ctx_t's m_header,
// m_body, m_limits and m_leading_headers_completed, and the callbacks
// restinio_headers_complete_cb and restinio_body_cb. RESTinio 0.7 replaced
// these; an upgrade must port this hook to its replacement or lose the 413.
//
// Included by exactly one source file, before RESTinio instantiates its
// server.

#ifndef STUDIO_HOST_RESTINIO_PARSER_HOOK_H_
#define STUDIO_HOST_RESTINIO_PARSER_HOOK_H_

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

#include <restinio/all.hpp>
#include <restinio/version.hpp>

#include "host/drain.h"

static_assert(RESTINIO_VERSION_MAJOR == 0 && RESTINIO_VERSION_MINOR == 6,
              "host/restinio_parser_hook.h overrides a private function of RESTinio 0.6");

namespace studio_host {

inline constexpr char kBodyTooLargeField[] = "studio:body-too-large";
// "TICKS SLOT": when the request's first byte was parsed, in steady-clock
// ticks, from which its access-log line and metrics count its time, and the
// address of its parser context, by which Drain knows it.
inline constexpr char kBegunField[] = "studio:begun";

inline void MarkBegun(restinio::impl::http_parser_ctx_t& ctx) {
  ctx.m_header.set_field(
      kBegunField, std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                       " " + std::to_string(reinterpret_cast<std::uintptr_t>(&ctx)));
  Drain::Process().Began(&ctx);
}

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
  settings.on_message_begin = [](http_parser* parser) -> int {
    studio_host::MarkBegun(*reinterpret_cast<http_parser_ctx_t*>(parser->data));
    return 0;
  };
  settings.on_headers_complete = [](http_parser* parser) -> int {
    auto* ctx = reinterpret_cast<http_parser_ctx_t*>(parser->data);
    studio_host::Drain::Process().Arrived(
        ctx, std::string(http_method_str(static_cast<http_method>(parser->method))) + " " +
                 ctx->m_header.request_target());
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

#endif  // STUDIO_HOST_RESTINIO_PARSER_HOOK_H_
