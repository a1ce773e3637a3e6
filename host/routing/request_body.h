// Turns a request body into the JSON body, form fields and uploaded files
// of a studio::Request, by its Content-Type and what the route reads:
// - application/json (or application/...+json): parsed by the JSON reading
//   rules; a body that does not parse leaves a 400 BodyError for handlers
//   that ask for JSON, and any other type leaves a 415 one;
// - multipart/form-data: a part is an uploaded file exactly when its
//   Content-Disposition has a filename or filename* parameter, even an
//   empty one; filename* (RFC 6266, UTF-8 or ISO-8859-1) wins over
//   filename; in a quoted parameter a backslash is literal unless a quote
//   or a backslash follows it, so unescaped Windows paths arrive whole, and
//   a NUL arrives as it is, for the handler to refuse the name;
// - application/x-www-form-urlencoded.
// A JSON route never has a form parsed, nor a form route a JSON body. Of
// repeated names the first counts. Text that is not UTF-8 (a field's name
// or value, a file name) fails the body: replaced, two names could become
// one. The query string never supplies fields.

#ifndef STUDIO_HOST_ROUTING_REQUEST_BODY_H_
#define STUDIO_HOST_ROUTING_REQUEST_BODY_H_

#include <memory>
#include <string_view>

#include "studio/request.h"
#include "studio/route_group.h"
#include "studio/status.h"

namespace studio_host {

struct BodyInput {
  std::string_view content_type;  // empty when absent
  std::string_view body;
  studio::BodyKind kind = studio::BodyKind::kAny;  // what the route reads
  // What keeps `body` alive; uploads then refer to their bytes in it. Null:
  // uploads copy them.
  const std::shared_ptr<const void>* owner = nullptr;
};

// Fails, and the host answers 400, for a form body that cannot be parsed.
studio::Status ParseBody(const BodyInput& input, studio::Request* request);
// Any kind of body, uploads copying their bytes.
studio::Status ParseBody(std::string_view content_type, std::string_view body,
                         studio::Request* request);

// True when `content_type` declares a JSON body.
bool IsJsonType(std::string_view content_type);

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_REQUEST_BODY_H_
