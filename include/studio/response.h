// What a handler returns: a JSON body with a status, or an error it lets
// escape for the host to answer; with header fields of its own, and for a
// download the bytes of another media type, or a file of them.

#ifndef STUDIO_RESPONSE_H_
#define STUDIO_RESPONSE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // Header fields sent with the answer as they are (ETag,
  // Content-Disposition). An ETag here is the answer's entity tag, in place
  // of the one the host would make from the body.
  std::vector<std::pair<std::string, std::string>> headers;
  // The media type of `body_text` when it is no JSON (a zip, say): its bytes
  // then go out as they are, never compressed. Empty: JSON.
  std::string content_type;
  // A download too large to hold, as a file the handler wrote for this
  // answer alone (UTF-8 path): its bytes are the body, of `content_type`.
  // The host removes the file once it has opened it, and when it cannot.
  std::string body_file;
};

inline Response JsonResponse(json::Value body, int status = 200) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// A body given as its compact text (see Response::body_text).
inline Response JsonTextResponse(std::string body_text, int status = 200) {
  Response response;
  response.status = status;
  response.body_text = std::move(body_text);
  return response;
}

// A body of `content_type` that is no JSON, given as its bytes.
inline Response BytesResponse(std::string bytes, std::string content_type, int status = 200) {
  Response response;
  response.status = status;
  response.body_text = std::move(bytes);
  response.content_type = std::move(content_type);
  return response;
}

// A body of `content_type` held in the file at `path` (see body_file).
inline Response FileResponse(std::string path, std::string content_type, int status = 200) {
  Response response;
  response.status = status;
  response.body_file = std::move(path);
  response.content_type = std::move(content_type);
  return response;
}

inline Response Escape(EscapedError error) {
  Response response;
  response.status = error.status;
  response.escaped = std::move(error);
  return response;
}

}  // namespace studio

#endif  // STUDIO_RESPONSE_H_
