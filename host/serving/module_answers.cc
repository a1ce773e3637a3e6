/*
 * Turns a matched request into the module's answer, either on the calling thread or on a worker.
 * Both ways run the same steps: the request's head and body are gathered into an IncomingRequest,
 * dispatched, and converted to an HttpAnswer. The worker path also holds the exchange, charges the
 * body to the answer budget and finishes the answer itself, whereas a direct caller must finish
 * what it gets back.
 */
#include "host/serving/module_answers.h"

#include <exception>
#include <memory>
#include <utility>

#include "host/routing/dispatch.h"
#include "host/routing/json_answer.h"
#include "host/serving/answer_finish.h"

namespace studio_host {

HttpAnswer ModuleAnswer(const Services& services, const RouteMatch& match, const Exchange& exchange,
                        RequestTrace& trace) {
  const RequestHead& head = exchange.head();
  // Uploads refer to their bytes in the request's body.
  IncomingRequest incoming{head.method,
                           head.path,
                           head.Field("Content-Type"),
                           exchange.body(),
                           exchange.body_too_large(),
                           trace.request_id,
                           &exchange.body_owner()};
  // Paired by index with kHandedHeaderFields: slot 0 holds If-Match.
  for (std::size_t i = 0; i < incoming.handed_fields.size(); ++i) {
    incoming.handed_fields[i] = head.Field(studio::kHandedHeaderFields[i]);
  }
  HostResponse out = Dispatch(match, services.app, incoming);
  // Taken before `out` is moved from below.
  trace.route = out.route;
  return AnswerOf(std::move(out), FieldsOf(head), services.compressed);
}

void AnswerOnWorkers(const Services& services, RouteMatch match, Exchange& exchange,
                     RequestTrace& trace) {
  const RequestHead& head = exchange.head();
  const bool reads = head.method == "GET" || head.method == "HEAD";
  // Bound through the pointer before `match` is moved into the task, so it stays valid whichever
  // argument is evaluated first.
  const studio::Route& route = *match.route;
  services.workers.Run(route, reads, exchange.client(),
                       [&services, held = exchange.Hold(), match = std::move(match),
                        trace = &trace](AnswerBudget::Lease lease) mutable {
                         HttpAnswer answer;
                         try {
                           answer = ModuleAnswer(services, match, *held, *trace);
                         } catch (const std::exception&) {
                           // Without this the exchange would get no answer, since FinishAnswer
                           // comes after the try block.
                           answer = JsonErrorAnswer(500, ReasonPhrase(500),
                                                    held->head().method == "HEAD");
                         }
                         // Read now because the answer is moved away before the return.
                         const std::size_t size = answer.body.size();
                         lease.Resize(size);
                         // The share of the answer budget goes once the answer is written.
                         if (lease.bytes() > 0)
                           answer.hold = std::make_shared<AnswerBudget::Lease>(std::move(lease));
                         FinishAnswer(services, *held, *trace, std::move(answer));
                         return size;
                       });
}

}  // namespace studio_host
