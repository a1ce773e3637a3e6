// What a handler returns: a JSON body with a status, or an error it lets
// escape for the host to answer.

#ifndef STUDIO_RESPONSE_H_
#define STUDIO_RESPONSE_H_

#include <optional>
#include <string>
#include <utility>

#include "studio/json/value.h"

namespace studio {

// An error that escapes a handler. With status 500 the host answers its own
// internal-error response and logs the message without sending it; with a
// 4xx status (a request body the host could not supply) the host answers
// that status with the message.
struct EscapedError {
  int status = 500;
  std::string message;
};

struct Response {
  int status = 200;
  json::Value body;
  std::optional<EscapedError> escaped;
  // The body already written as the host sends it: compact JSON with NaN
  // and the infinities as null (json::CompactWriter with NonFinite::kNull).
  // When not empty it is sent instead of `body`.
  std::string body_text;
};

inline Response JsonResponse(json::Value body, int status = 200) {
  return Response{status, std::move(body), std::nullopt, {}};
}

// A body given as its compact text (see Response::body_text).
inline Response JsonTextResponse(std::string body_text, int status = 200) {
  return Response{status, json::Value(), std::nullopt, std::move(body_text)};
}

inline Response Escape(EscapedError error) {
  return Response{error.status, json::Value(), std::move(error), {}};
}

}  // namespace studio

#endif  // STUDIO_RESPONSE_H_
