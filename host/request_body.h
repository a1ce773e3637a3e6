// Turns a request body into the JSON body, form fields and uploaded files
// of a studio::Request, by its Content-Type:
// - application/json (or application/...+json): parsed by the JSON reading
//   rules; a body that does not parse leaves a 400 BodyError for handlers
//   that ask for JSON, and any other type leaves a 415 one;
// - multipart/form-data: a part is an uploaded file exactly when its
//   Content-Disposition has a filename parameter, even an empty one; in a
//   quoted parameter a backslash is literal unless a quote or a backslash
//   follows it, so unescaped Windows paths arrive whole;
// - application/x-www-form-urlencoded.
// Of repeated names the first counts. Text reaches handlers as valid UTF-8:
// ill-formed sequences become U+FFFD. The query string never supplies fields.

#ifndef STUDIO_HOST_REQUEST_BODY_H_
#define STUDIO_HOST_REQUEST_BODY_H_

#include <memory>
#include <string_view>

#include "studio/request.h"
#include "studio/status.h"

namespace studio_host {

// Fails, and the host answers 400, for a form body that cannot be parsed.
// Uploaded files copy their bytes out of `body`.
studio::Status ParseBody(std::string_view content_type, std::string_view body,
                         studio::Request* request);
// The same, but uploaded files refer to their bytes in `body`, which
// `body_owner` keeps alive.
studio::Status ParseBody(std::string_view content_type, std::string_view body,
                         const std::shared_ptr<const void>& body_owner, studio::Request* request);

}  // namespace studio_host

#endif  // STUDIO_HOST_REQUEST_BODY_H_
