// The wire form of the JSON answers of the module's routes and the host's
// own errors.

#ifndef STUDIO_HOST_ROUTING_JSON_ANSWER_H_
#define STUDIO_HOST_ROUTING_JSON_ANSWER_H_

#include <cstddef>

#include "host/http/compressed_bodies.h"
#include "host/http/http_answer.h"
#include "host/routing/dispatch.h"

namespace studio_host {

// Bodies from this size on go out gzip-compressed to clients that accept it.
inline constexpr std::size_t kCompressFrom = 1024;

// `response` as sent for `request`: application/json (or the handler's
// media type), Cache-Control: no-cache (browsers and proxies revalidate),
// the handler's own header fields, the Allow field when it has one, and no
// content for HEAD. A 200 with a body also gets a strong ETag, the
// handler's own or else one computed from its bytes, and answers 304 to an
// If-None-Match that names it; the handler has run and read the disk anew
// all the same, only the bytes on the wire are saved. JSON bodies of
// kCompressFrom bytes or more carry Vary: Accept-Encoding and go out
// gzip-compressed where accepted, their compressed forms taken from and
// kept in `compressed`. A body in a file goes out from the file as it is,
// without a tag.
HttpAnswer AnswerOf(HostResponse response, const RequestFields& request,
                    CompressedBodies& compressed);

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_JSON_ANSWER_H_
