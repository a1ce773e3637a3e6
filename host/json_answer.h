// The wire form of the JSON answers of the module's routes and the host's
// own errors.

#ifndef STUDIO_HOST_JSON_ANSWER_H_
#define STUDIO_HOST_JSON_ANSWER_H_

#include "host/dispatch.h"
#include "host/http_answer.h"

namespace studio_host {

// `response` as sent for `request`: application/json, Cache-Control:
// no-cache so that browsers and proxies revalidate, the Allow field when it
// has one, and no content for HEAD.
HttpAnswer AnswerOf(HostResponse response, const RequestFields& request);

}  // namespace studio_host

#endif  // STUDIO_HOST_JSON_ANSWER_H_
