// The HTTP status that the module's handlers answer for each kind of
// failure, in one table, so that a code means the same answer everywhere.

#ifndef STUDIO_ROUTES_HTTP_STATUS_H_
#define STUDIO_ROUTES_HTTP_STATUS_H_

#include "studio/status.h"

namespace studio_service {

constexpr int HttpStatusOf(studio::StatusCode code) {
  using studio::StatusCode;
  switch (code) {
    case StatusCode::kOk:
      return 200;
    case StatusCode::kInvalidArgument:
      return 400;
    case StatusCode::kNotFound:
    case StatusCode::kOutsideRoot:  // nothing of the library lies there
      return 404;
    case StatusCode::kAlreadyExists:
      return 409;
    case StatusCode::kFailedPrecondition:
      return 412;
    case StatusCode::kUnavailable:  // a lock another writer kept
      return 503;
    case StatusCode::kIoError:
    case StatusCode::kInternal:
      return 500;
  }
  return 500;
}

}  // namespace studio_service

#endif  // STUDIO_ROUTES_HTTP_STATUS_H_
