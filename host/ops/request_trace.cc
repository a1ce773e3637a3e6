/*
 * Turns one answered request into an access-log line and a metrics sample, then releases its Drain
 * slot; either sink may be absent.
 */
#include "host/ops/request_trace.h"

#include "host/ops/access_log.h"
#include "host/ops/drain.h"
#include "host/ops/metrics.h"

namespace studio_host {

bool LogsAccess(const TraceSinks& sinks) {
  return sinks.access_log != nullptr && sinks.access_log->on();
}

void RecordAnswer(const TraceSinks& sinks, const RequestTrace& trace) {
  const auto took = std::chrono::steady_clock::now() - trace.began;
  if (LogsAccess(sinks)) {
    // The steady clock has no calendar date, so the start is worked back from now: an answer
    // finished at 12:00:05 after 2 s began at 12:00:03.
    const auto began = std::chrono::system_clock::now() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(took);
    sinks.access_log->Write(trace, began, took);
  }
  if (sinks.metrics != nullptr) {
    sinks.metrics->Record(trace.route, trace.status,
                          std::chrono::duration_cast<std::chrono::nanoseconds>(took),
                          trace.body_bytes);
  }
  // Last: once nothing is in flight, a stopping host ends.
  if (trace.slot != nullptr) Drain::Process().Answered(trace.slot, trace.drain_token);
}

}  // namespace studio_host
