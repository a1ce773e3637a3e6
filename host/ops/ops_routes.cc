/*
 * Answers the health, readiness and metrics routes. OpsRouteFor() maps a path to one of three
 * rules or to an empty view, and AnswerOps() builds the answer for that rule. Metrics and the
 * requests in flight are only read, and either pointer may be null: the text then lacks the host's
 * families or shows zero in flight.
 */
#include "host/ops/ops_routes.h"

#include "host/http/gzip.h"
#include "host/library_check.h"
#include "host/ops/drain.h"
#include "host/ops/metrics.h"
#include "host/platform.h"
#include "studio/json/utf8.h"
#include "studio/json/writer.h"

namespace studio_host {
namespace {

constexpr std::string_view kHealth = "/healthz";
constexpr std::string_view kReady = "/readyz";
constexpr std::string_view kMetrics = "/metrics";

std::string StatusBody(const char* status, const std::string& reason) {
  studio::json::Object body;
  body.append("status", status);
  if (!reason.empty()) body.append("reason", studio::utf8::ReplaceInvalid(reason));
  return studio::json::WriteCompact(body);
}

}  // namespace

std::vector<std::string> OpsRouteRules() {
  return {std::string(kHealth), std::string(kReady), std::string(kMetrics)};
}

std::string_view OpsRouteFor(const OpsRoutes& ops, std::string_view path) {
  if (!ops.enabled) return {};
  // The match is exact, so "/healthz/" finds nothing. The view returned is of a constant, not of
  // `path`, and so outlives the request.
  for (std::string_view rule : {kHealth, kReady, kMetrics}) {
    if (path == rule) return rule;
  }
  return {};
}

HttpAnswer AnswerOps(const OpsRoutes& ops, std::string_view rule, const RequestFields& request) {
  if (request.method != "GET" && request.method != "HEAD") return GetOnlyOtherMethod(request);
  const bool head = request.method == "HEAD";
  HttpAnswer answer;
  if (rule == kMetrics) {
    const Drain::Count in_flight = ops.drain != nullptr ? ops.drain->Counted() : Drain::Count{};
    std::string text =
        ops.metrics != nullptr ? ops.metrics->Render(in_flight.arriving, in_flight.handling) : "";
    AppendProcessMetrics(platform::ReadProcessStats(), &text);
    answer.Add("Content-Type", kMetricsContentType);
    // The text is made anew for each scrape, so it is compressed anew.
    answer.Add("Vary", "Accept-Encoding");
    if (AcceptsGzip(request.accept_encoding)) {
      text = Gzip(text);
      answer.Add("Content-Encoding", "gzip");
    }
    // Taken after compression and before the move below, and set for HEAD too, which thus
    // announces the length of the text it leaves out.
    answer.content_length = text.size();
    answer.send_content = !head;
    if (!head) answer.body = std::move(text);
  } else if (rule == kReady) {
    const std::string reason = NotReadyReason(ops.working_dir, ops.static_folder);
    answer = reason.empty() ? JsonAnswer(200, StatusBody("ready", ""), head)
                            : JsonAnswer(503, StatusBody("not ready", reason), head);
  } else {
    // Any rule but the other two ends here, even an empty one, so callers must check the result of
    // OpsRouteFor() first.
    answer = JsonAnswer(200, StatusBody("ok", ""), head);
  }
  // Set after the branches, since two of them replace the whole answer.
  answer.Set("Cache-Control", "no-store");
  return answer;
}

}  // namespace studio_host
