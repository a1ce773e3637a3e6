#include "host/serving/site.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "host/auth/failure_limiter.h"
#include "host/auth/request_access.h"
#include "host/files/page_route.h"
#include "host/files/static_route.h"
#include "host/ops/drain.h"
#include "host/ops/host_log.h"
#include "host/ops/log_text.h"
#include "host/ops/metrics.h"
#include "host/ops/ops_routes.h"
#include "host/ops/request_id.h"
#include "host/ops/request_trace.h"
#include "host/routing/origin_policy.h"
#include "host/routing/request_guard.h"
#include "host/routing/trusted_proxies.h"
#include "host/serving/answer_finish.h"
#include "host/serving/module_answers.h"

namespace studio_host {
namespace {

// A loopback address, IPv4-mapped ones too.
bool IsLoopback(std::string_view address) {
  return IsLoopbackAddress(address) || IsLoopbackAddress(ClientKey(address));
}

// The requests of one connection.
class SiteConnection final : public ConnectionHandler {
 public:
  SiteConnection(const Services& services, const Peer& peer)
      : services_(services),
        address_(peer.address),
        port_(peer.port),
        client_key_(ClientKey(address_)),
        // A password from here was seen by nobody on the way.
        secure_(peer.tls || IsLoopback(address_) || services.config.plain_auth_allowed) {
    if (Metrics* metrics = services_.config.sinks.metrics) metrics->ConnectionOpened();
  }

  void Began() override { Drain::Process().Began(this); }

  bool Head(Exchange& exchange) override {
    const RequestHead& head = exchange.head();
    Drain::Process().Arrived(this, head.method, head.target);
    const ServerConfig& config = services_.config;
    // What a trusted proxy says of the client, or what the connection does.
    ViewOf(config.trusted_proxies, address_, exchange.peer().tls, head, &view_);
    if (view_.forwarded) {
      request_client_key_ = ClientKey(view_.client);
    } else {
      request_client_key_.assign(client_key_);
    }
    // Through a proxy, a password crossed no network in plain text when the
    // proxy took it over https, or from its own machine.
    request_secure_ = view_.forwarded ? view_.scheme == "https" || IsLoopback(view_.client) ||
                                            config.plain_auth_allowed
                                      : secure_;
    if (view_.forwarded) exchange.set_client(view_.client);
    FillTrace(exchange);
    const OriginHeaders origin = Origin(head);
    // A request refused for what its head says is refused before any of
    // its body is read.
    if (const int refusal = RefusalStatus(config.origin_policy.get(), head.method, origin)) {
      Handling();
      FinishAnswer(services_, exchange, trace_,
                   JsonErrorAnswer(refusal, ReasonPhrase(refusal), head.method == "HEAD"));
      return false;
    }
    access_ = AccessDecision();
    access_.may_write = true;
    if (config.access == nullptr || config.access->open()) return AfterAccess(exchange);
    const AccessRequest request = AccessRequestOf(head);
    if (auto decision = config.access->DecideQuickly(request, std::chrono::steady_clock::now())) {
      access_ = *std::move(decision);
      return AfterAccess(exchange);
    }
    // A password to check, which takes milliseconds: on a thread of the
    // checks, then back on this loop.
    services_.password_checks.Submit([this, held = exchange.Hold(), request,
                                      authorization = std::string(request.authorization)] {
      AccessRequest copy = request;
      copy.authorization = authorization;
      AccessDecision decision =
          services_.config.access->Decide(copy, std::chrono::steady_clock::now());
      Exchange* exchange = held.get();
      held->Resume([this, exchange, decision = std::move(decision)]() mutable {
        access_ = std::move(decision);
        return AfterAccess(*exchange);
      });
    });
    return false;
  }

  // The rest of Head() once the access control let the request go on, or
  // its refusal.
  bool AfterAccess(Exchange& exchange) {
    const RequestHead& head = exchange.head();
    const ServerConfig& config = services_.config;
    if (access_.who) trace_.user = access_.who->user;
    if (access_.status != 0) {
      Handling();
      FinishAnswer(services_, exchange, trace_, RefusalAnswer(head));
      return false;
    }
    if (exchange.body_too_large()) {
      Handling();
      FinishAnswer(services_, exchange, trace_, ModuleAnswer(services_, {}, exchange, trace_));
      return false;
    }
    // A client that waits for "100 Continue" is answered at once when the
    // answer does not depend on the body.
    if (head.expects_continue && head.has_body() &&
        AnswersBeforeBody(services_.router, config.origin_policy.get(), head.method, head.path,
                          head.Field("Content-Type"), Origin(head))) {
      Handling();
      Answer(exchange, true);
      return false;
    }
    return true;
  }

  void Request(Exchange& exchange) override {
    Handling();
    Answer(exchange, false);
  }

  void Written(bool) override { RecordAnswer(services_.config.sinks, trace_); }

  void Refused(int status, std::string_view reason) override {
    std::string line = "request from ";
    line += address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    line += ":" + std::to_string(port_) + " refused with " + std::to_string(status) + " (";
    AppendEscaped(reason, &line);
    line += ")";
    services_.log.Write(LogLevel::kInfo, line);
  }

  void Closed() override {
    Drain::Process().Closed(this);
    if (Metrics* metrics = services_.config.sinks.metrics) metrics->ConnectionClosed();
  }

 private:
  // The fields the origin policy reads, with the host and scheme the
  // request's page knows (a trusted proxy's X-Forwarded-Host and -Proto).
  OriginHeaders Origin(const RequestHead& head) const {
    OriginHeaders origin = OriginHeadersOf(head);
    origin.host = view_.host;
    origin.scheme = view_.scheme;
    return origin;
  }

  // What the access log and the metrics keep of the request; the fields
  // only the access log shows are filled only when there is one.
  // Filled in place, so that the strings keep their room from one request
  // to the next.
  void FillTrace(const Exchange& exchange) {
    const RequestHead& head = exchange.head();
    RequestTrace& trace = trace_;
    trace.began = std::chrono::steady_clock::now();
    trace.slot = this;
    trace.drain_token = 0;
    trace.route = {};
    trace.status = 0;
    trace.body_bytes = 0;
    trace.user.clear();
    AssignRequestId(head.Field(kRequestIdHeader), &trace.request_id);
    const bool logs = LogsAccess(services_.config.sinks);
    const auto keep = [logs](std::string* field, std::string_view value) {
      if (logs) {
        field->assign(value);
      } else {
        field->clear();
      }
    };
    keep(&trace.remote_address, view_.client);
    keep(&trace.method, head.method);
    keep(&trace.target, head.target);
    keep(&trace.protocol, head.version == 10 ? "HTTP/1.0" : "HTTP/1.1");
    keep(&trace.referer, head.Field("Referer"));
    keep(&trace.user_agent, head.Field("User-Agent"));
    keep(&trace.forwarded_for, head.Field("X-Forwarded-For"));
  }

  // What the access control is asked of the request.
  AccessRequest AccessRequestOf(const RequestHead& head) const {
    const std::size_t mark = head.target.find('?');
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : head.target.substr(mark + 1);
    bool module_write = false;
    if (head.method != "GET" && head.method != "HEAD" && head.method != "OPTIONS") {
      module_write =
          services_.router.Match(head.method, head.path).kind == RouteMatch::Kind::kFound;
    }
    return {ClassifyRequest(head.method, head.path, query, module_write),
            head.Field("Authorization"), request_client_key_, request_secure_};
  }

  // The refusal access_ holds: 401 with the challenge, 403, or 429 with
  // the seconds to wait.
  HttpAnswer RefusalAnswer(const RequestHead& head) const {
    const int status = access_.status;
    HttpAnswer answer = JsonErrorAnswer(status, RefusalMessage(status), head.method == "HEAD");
    if (status == 401)
      answer.Add("WWW-Authenticate", BasicChallenge(services_.config.access->settings().realm));
    if (status == 429) answer.Add("Retry-After", std::to_string(access_.retry_after.count()));
    return answer;
  }

  // GET /session: who is signed in, never stored by caches.
  HttpAnswer SessionAnswer(const RequestHead& head) const {
    if (head.method != "GET" && head.method != "HEAD") return GetOnlyOtherMethod(FieldsOf(head));
    HttpAnswer answer = JsonAnswer(200, SessionBody(access_), head.method == "HEAD");
    answer.Set("Cache-Control", "no-store");
    return answer;
  }

  // The request is whole, or answered without its body: it is handled.
  void Handling() {
    const Drain::Handled handled = Drain::Process().Handling(this);
    trace_.drain_token = handled.token;
    trace_.began = handled.began;
  }

  // The host's own routes, static files and the page are answered at once,
  // and so is a request that is answered without its body; the module's
  // routes that may block go to the workers.
  void Answer(Exchange& exchange, bool without_body) {
    const RequestHead& head = exchange.head();
    const ServerConfig& config = services_.config;
    const std::string_view path = head.path;
    HttpAnswer answer;
    if (exchange.body_too_large()) {
      answer = ModuleAnswer(services_, {}, exchange, trace_);  // 413, found while it arrived
    } else if (path == kSessionRule) {
      trace_.route = kSessionRule;
      answer = SessionAnswer(head);
    } else if (const std::string_view rule = OpsRouteFor(config.ops, path); !rule.empty()) {
      trace_.route = rule;
      answer = AnswerOps(config.ops, rule, FieldsOf(head));
    } else if (StaticRouteTakes(config.static_route, path)) {
      trace_.route = kStaticRouteRule;
      answer = ServeStatic(config.static_route, path, FieldsOf(head));
    } else if (PageRouteTakes(config.page_route, path)) {
      trace_.route = kPageRouteRule;
      answer = ServePage(config.page_route, path, FieldsOf(head));
    } else {
      services_.router.Match(head.method, path, &match_);
      if (!without_body && match_.kind == RouteMatch::Kind::kFound && !match_.route->quick) {
        return AnswerOnWorkers(services_, std::move(match_), exchange, trace_);
      }
      answer = ModuleAnswer(services_, match_, exchange, trace_);
    }
    FinishAnswer(services_, exchange, trace_, std::move(answer));
  }

  const Services& services_;
  const std::string address_;
  const std::uint16_t port_;
  const std::string client_key_;  // the failure limiter's
  const bool secure_;
  // The request at hand's, after a trusted proxy's word.
  ForwardedView view_;
  std::string request_client_key_;
  bool request_secure_ = false;
  RequestTrace trace_;
  RouteMatch match_;       // of the request at hand, kept for its room
  AccessDecision access_;  // of the request at hand
};

}  // namespace

std::unique_ptr<ConnectionHandler> Site::Connected(const Peer& peer) {
  return std::make_unique<SiteConnection>(services_, peer);
}

void Site::AcceptFailed(std::string_view error) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = last_accept_failure_ms_.load(std::memory_order_relaxed);
  if (now - last < 1000 || !last_accept_failure_ms_.compare_exchange_strong(last, now)) return;
  Log(LogLevel::kWarning,
      "cannot accept connections for now (" + std::string(error) + "); trying again shortly");
}

}  // namespace studio_host
