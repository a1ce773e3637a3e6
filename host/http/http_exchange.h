// The host's side of one RESTinio exchange: the request fields answers
// depend on, and sending an HttpAnswer.

#ifndef STUDIO_HOST_HTTP_HTTP_EXCHANGE_H_
#define STUDIO_HOST_HTTP_HTTP_EXCHANGE_H_

#include <restinio/all.hpp>

#include "host/http/host_request.h"
#include "host/http/http_answer.h"
#include "host/routing/answer_budget.h"

namespace studio_host {

// The fields of `req`; the views point into it.
RequestFields ReadRequestFields(const HostRequest& req);

// Sends `answer` with Date and X-Content-Type-Options added. Runs on the
// connection's own loop and outside RESTinio's handler call (see
// http_server.cc). The content of a HEAD or 304 answer is never sent.
// `sent` is called once the answer is written or has failed to be; `lease`
// stays with the content until it is written or dropped.
void SendAnswer(const HostRequestHandle& req, HttpAnswer answer,
                restinio::write_status_cb_t sent = {}, AnswerBudget::Lease lease = {});

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_HTTP_EXCHANGE_H_
