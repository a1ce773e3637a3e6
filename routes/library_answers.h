// What the handlers of the group "library" share: failures answered by one
// table, errors that escape a step caught, the wait for a lock.

#ifndef STUDIO_ROUTES_LIBRARY_ANSWERS_H_
#define STUDIO_ROUTES_LIBRARY_ANSWERS_H_

#include <chrono>
#include <exception>

#include "routes/envelopes.h"
#include "routes/http_status.h"
#include "studio/request.h"
#include "studio/response.h"
#include "studio/status.h"

namespace studio_service {

// A failure: its status by HttpStatusOf and {"error": text}, the text being
// the status's reason phrase for 404 and 412 and the failure's message
// otherwise.
inline studio::Response FailureAnswer(const studio::Status& failure) {
  const int status = HttpStatusOf(failure.code());
  if (status == 404) return ErrorEnvelope("Not Found", status);
  if (status == 412) return ErrorEnvelope("Precondition Failed", status);
  return ErrorEnvelope(failure.message(), status);
}

// `handler`'s answer; an exception it throws (memory, say) is a 500.
inline studio::Response Guarded(studio::Response (*handler)(const studio::Context&),
                                const studio::Context& ctx) {
  try {
    return handler(ctx);
  } catch (const std::exception& e) {
    return ErrorEnvelope(e.what(), 500);
  }
}

// The routes' rules as the trash records them, the id or folder appended.
inline constexpr char kRecordRoutePrefix[] = "/api/library/assets/";
inline constexpr char kPackRoutePrefix[] = "/api/library/packs/";
inline constexpr char kTrashRoutePrefix[] = "/api/library/trash/";

inline std::chrono::milliseconds LockTimeout(const studio::Application& app) {
  return std::chrono::milliseconds(app.lock_timeout_ms);
}

}  // namespace studio_service

#endif  // STUDIO_ROUTES_LIBRARY_ANSWERS_H_
