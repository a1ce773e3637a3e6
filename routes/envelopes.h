// The answer shapes the handlers share.

#ifndef STUDIO_ROUTES_ENVELOPES_H_
#define STUDIO_ROUTES_ENVELOPES_H_

#include <string>
#include <utility>

#include "studio/json/value.h"
#include "studio/response.h"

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

}  // namespace studio_service

#endif  // STUDIO_ROUTES_ENVELOPES_H_
