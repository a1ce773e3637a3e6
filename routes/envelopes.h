// The answer shapes the handlers share.

#ifndef STUDIO_ROUTES_ENVELOPES_H_
#define STUDIO_ROUTES_ENVELOPES_H_

#include <string>
#include <utility>

#include "routes/http_status.h"
#include "studio/json/value.h"
#include "studio/response.h"
#include "studio/status.h"

namespace studio_service {

// {"error": message}
inline studio::Response ErrorEnvelope(std::string message, int status) {
  studio::json::Object body;
  body.append("error", std::move(message));
  return studio::JsonResponse(std::move(body), status);
}

// {"success": false, "message": message}
inline studio::Response FailureOutcome(std::string message, int status) {
  studio::json::Object body;
  body.append("success", false);
  body.append("message", std::move(message));
  return studio::JsonResponse(std::move(body), status);
}

// A failure of a "library" handler: its status by HttpStatusOf and
// {"error": text}, the text being the status's reason phrase for 404 and
// 412 and the failure's message otherwise.
inline studio::Response FailureAnswer(const studio::Status& failure) {
  const int status = HttpStatusOf(failure.code());
  if (status == 404) return ErrorEnvelope("Not Found", status);
  if (status == 412) return ErrorEnvelope("Precondition Failed", status);
  return ErrorEnvelope(failure.message(), status);
}

}  // namespace studio_service

#endif  // STUDIO_ROUTES_ENVELOPES_H_
