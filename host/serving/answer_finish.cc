/*
 * Completes an answer with the fields that depend on its request, its connection and the host's
 * state, then hands it to the exchange. The trace is filled in before Send, because the answer is
 * moved away there; content that is not sent counts as 0 bytes.
 */
#include "host/serving/answer_finish.h"

#include <utility>

#include "host/ops/drain.h"
#include "host/ops/request_id.h"
#include "host/routing/request_guard.h"

namespace studio_host {

void FinishAnswer(const Services& services, Exchange& exchange, RequestTrace& trace,
                  HttpAnswer answer) {
  const RequestHead& head = exchange.head();
  AddCorsHeaders(services.config.origin_policy.get(), head.method, OriginHeadersOf(head), &answer);
  answer.Add(kRequestIdHeader, trace.request_id);
  if (Drain::Process().stopping()) answer.close_connection = true;
  if (exchange.peer().tls) {
    if (const std::uint64_t hsts_s = services.config.hsts_s.get(); hsts_s > 0)
      answer.Add("Strict-Transport-Security", "max-age=" + std::to_string(hsts_s));
  }
  trace.status = answer.status;
  trace.body_bytes = answer.send_content ? answer.content_length : 0;
  exchange.Send(std::move(answer));
}

}  // namespace studio_host
