/*
 * Takes one request from its route match to a finished HostResponse. Requests that are too large,
 * unmatched, of a wrong method or OPTIONS are answered at once by the second Dispatch. The rest go
 * to RunHandler, which fills a studio::Request from the path parameters, the handed header fields
 * and the body, calls the route's handler and renders what it returns as a file, text or JSON.
 * Where a handler or its rendering fails with a 500, the detail goes to the log and the client
 * gets just the reason phrase.
 */
#include "host/routing/dispatch.h"

#include <cstdio>
#include <exception>

#include "host/ops/host_log.h"
#include "host/ops/log_text.h"
#include "host/routing/request_body.h"
#include "studio/json/writer.h"

namespace studio_host {
namespace {

HostResponse JsonError(int status, const std::string& message) {
  return HostResponse{status, ErrorBody(message), {}};
}

// One line on stderr, with the request id that the answer and the access
// log carry; client text in it is escaped.
void LogHandlerFailure(const IncomingRequest& incoming, const studio::Route& route,
                       const std::string& detail) {
  std::string line = "request ";
  AppendEscaped(incoming.request_id, &line);
  line += ": ";
  AppendEscaped(incoming.method, &line);
  line += ' ';
  AppendEscaped(incoming.path, &line);
  line += ": " + route.handler_name + " failed: ";
  AppendEscaped(detail, &line);
  Log(LogLevel::kError, line);
}

HostResponse RunHandler(const RouteMatch& match, const studio::Application& app,
                        const IncomingRequest& incoming);

// A depth rather than a flag: a Dispatch nested inside a handler takes it from 1 to 2 and back to
// 1, so InHandler stays true for the outer one.
thread_local int handler_depth = 0;

class HandlerScope {
 public:
  HandlerScope() { ++handler_depth; }
  ~HandlerScope() { --handler_depth; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
};

}  // namespace

bool InHandler() { return handler_depth > 0; }

HostResponse Dispatch(const Router& router, const studio::Application& app,
                      const IncomingRequest& incoming) {
  return Dispatch(router.Match(incoming.method, incoming.path), app, incoming);
}

HostResponse Dispatch(const RouteMatch& match, const studio::Application& app,
                      const IncomingRequest& incoming) {
  // Tested before the match, so an oversized body sent to an unknown path gets 413, not 404.
  if (incoming.body_too_large) return JsonError(413, ReasonPhrase(413));
  switch (match.kind) {
    case RouteMatch::Kind::kNotFound:
      return JsonError(404, ReasonPhrase(404));
    case RouteMatch::Kind::kMethodNotAllowed: {
      HostResponse response = JsonError(405, ReasonPhrase(405));
      response.allow = match.allow;
      return response;
    }
    case RouteMatch::Kind::kOptions:
      return HostResponse{200, "", match.allow};
    case RouteMatch::Kind::kFound:
      break;
  }
  HostResponse out;
  {
    const HandlerScope scope;
    out = RunHandler(match, app, incoming);
  }
  // Set after RunHandler returns, so that its error answers, a 400 or a 500, name the route too.
  out.route = match.route->rule;
  return out;
}

namespace {

HostResponse RunHandler(const RouteMatch& match, const studio::Application& app,
                        const IncomingRequest& incoming) {
  studio::Request request;
  for (const auto& [name, value] : match.params) request.set_path_param(name, value);
  // Index i pairs a field's name with its value, so both arrays must keep the same order; an empty
  // value is left unset.
  for (std::size_t i = 0; i < incoming.handed_fields.size(); ++i) {
    if (!incoming.handed_fields[i].empty()) {
      request.set_header(std::string(studio::kHandedHeaderFields[i]),
                         std::string(incoming.handed_fields[i]));
    }
  }
  studio::Status body = ParseBody(
      {incoming.content_type, incoming.body, match.route->body, incoming.body_owner}, &request);
  if (!body.ok()) return JsonError(400, "Bad Request: " + body.message());

  const studio::Route& route = *match.route;
  studio::Response response;
  try {
    response = route.handler(studio::Context{request, app});
  } catch (const std::exception& e) {
    response = studio::Escape({500, e.what()});
  } catch (...) {
    response = studio::Escape({500, "unknown error"});
  }
  // An escape of 503 is logged with its message and answered as a plain 500, whereas one of 404
  // passes its own status and message to the client.
  if (response.escaped) {
    if (response.escaped->status >= 500) {
      LogHandlerFailure(incoming, route, response.escaped->message);
      return JsonError(500, ReasonPhrase(500));
    }
    return JsonError(response.escaped->status, response.escaped->message);
  }
  HostResponse out{response.status, {}, {}};
  out.headers = std::move(response.headers);
  out.content_type = std::move(response.content_type);
  if (!response.body_file.empty()) {
    std::string error;
    out.file = platform::OpenAndRemove(response.body_file, &out.file_size, &error);
    if (out.file.is_valid()) return out;
    LogHandlerFailure(incoming, route,
                      "cannot open its answer's file " + response.body_file + ": " + error);
    return JsonError(500, ReasonPhrase(500));
  }
  // A content type with empty text still counts as text, so such a body goes out empty instead of
  // as JSON.
  if (!response.body_text.empty() || !out.content_type.empty()) {
    out.body = std::move(response.body_text);
    return out;
  }
  try {
    out.body = studio::json::WriteCompact(response.body, studio::json::NonFinite::kNull);
    return out;
  } catch (const std::exception& e) {
    LogHandlerFailure(incoming, route, e.what());
    return JsonError(500, ReasonPhrase(500));
  }
}

}  // namespace

}  // namespace studio_host
