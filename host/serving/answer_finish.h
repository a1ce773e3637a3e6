// The one way every answer of the host's routes leaves: with the CORS
// fields of its request, its request id, "Connection: close" while the
// host stops, and its status and size noted in the request's trace.

#ifndef STUDIO_HOST_SERVING_ANSWER_FINISH_H_
#define STUDIO_HOST_SERVING_ANSWER_FINISH_H_

#include "host/http/http_answer.h"
#include "host/http/server.h"
#include "host/ops/request_trace.h"
#include "host/serving/services.h"

namespace studio_host {

// Sends `answer` to `exchange`'s request, from any thread.
void FinishAnswer(const Services& services, Exchange& exchange, RequestTrace& trace,
                  HttpAnswer answer);

}  // namespace studio_host

#endif  // STUDIO_HOST_SERVING_ANSWER_FINISH_H_
