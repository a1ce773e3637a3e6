#include "host/http/http_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/files/static_route.h"
#include "host/http/connection_setup.h"
#include "host/http/connection_socket.h"
#include "host/http/graceful_stop.h"
#include "host/http/host_request.h"
#include "host/http/http_exchange.h"
#include "host/http/json_answer.h"
#include "host/http/restinio_parser_hook.h"    // before RESTinio builds its server
#include "host/http/restinio_sendfile_hook.h"  // as well
#include "host/http/restinio_trace.h"
#include "host/ops/host_log.h"
#include "host/ops/log_text.h"
#include "host/ops/ops_routes.h"
#include "host/platform.h"
#include "host/routing/body_budget.h"
#include "host/routing/dispatch.h"
#include "host/routing/handler_workers.h"
#include "host/routing/request_guard.h"

namespace studio_host {
namespace {

// Answers produced by workers and not yet taken by their sockets: beyond
// this, workers wait before they make the next large answer.
constexpr std::size_t kAnswerBudgetBytes = 64 * 1024 * 1024;

// Log lines caused by clients are limited in rate; a request RESTinio
// cannot parse is answered and logged by its connection's socket instead.
struct LogState {
  std::atomic<bool> listening{false};
  RateLimitedLog lines{10, 50};
};

// RESTinio's own warnings and errors, on stderr, once the server listens:
// a failure to start is reported by Serve() in its own words.
class StderrLogger {
 public:
  explicit StderrLogger(LogState* state) : state_(state) {}

  template <typename Builder>
  void trace(Builder&&) const noexcept {}
  template <typename Builder>
  void info(Builder&&) const noexcept {}
  template <typename Builder>
  void warn(Builder&& builder) const noexcept {
    Print(LogLevel::kWarning, builder);
  }
  template <typename Builder>
  void error(Builder&& builder) const noexcept {
    Print(LogLevel::kError, builder);
  }

 private:
  template <typename Builder>
  void Print(LogLevel level, Builder& builder) const noexcept {
    if (!state_->listening.load(std::memory_order_relaxed)) return;
    try {
      const std::string text = builder();
      ConnectionState* connection = CurrentConnection();
      if (connection != nullptr && connection->NoteParserError(text)) return;
      state_->lines.Write(level, Escaped(text));
    } catch (...) {
    }
  }

  LogState* state_;
};

// One event loop per thread: a connection lives on the loop that accepted
// it, so its work needs no strand. Connections use the host's socket
// (host/http/connection_socket.h), and requests carry their body's reservation.
struct LoopTraits : restinio::traits_t<restinio::asio_timer_manager_t, StderrLogger,
                                       restinio::details::autodetect_request_handler_type,
                                       restinio::noop_strand_t, ConnectionSocket> {
  using http_methods_mapper_t = LimitedBodyMethods;
  using extra_data_factory_t = RequestExtraFactory;
  // Past max_parallel_connections the server stops accepting; further
  // connections wait in the listen backlog instead of failing for want of
  // descriptors.
  static constexpr bool use_connection_count_limiter = true;
  using connection_state_listener_t = ConnectionEvents;
};

using Server = restinio::http_server_t<LoopTraits>;

// A boolean socket option named at run time, as Asio sets options.
class BooleanOption {
 public:
  BooleanOption(platform::SocketOption option, bool on) : option_(option), value_(on ? 1 : 0) {}
  template <typename Protocol>
  int level(const Protocol&) const {
    return option_.level;
  }
  template <typename Protocol>
  int name(const Protocol&) const {
    return option_.name;
  }
  template <typename Protocol>
  const void* data(const Protocol&) const {
    return &value_;
  }
  template <typename Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof(value_);
  }

 private:
  platform::SocketOption option_;
  int value_;
};

// What the threads that serve sockets share.
struct Services {
  const Router& router;
  const studio::Application& app;
  const ServerConfig& config;
  CompressedBodies& compressed;
  HandlerWorkers& workers;
};

// The answer of a module route or of the host's own, made on the calling
// thread.
HttpAnswer ModuleAnswer(const Services& services, const RouteMatch& match,
                        const HostRequestHandle& req, RequestTrace& trace) {
  const auto& header = req->header();
  const RequestFields fields = ReadRequestFields(*req);
  const std::string content_type = header.get_field_or(restinio::http_field::content_type, "");
  // Uploads refer to their bytes in the request's body.
  const std::shared_ptr<const void> body_owner = req;
  IncomingRequest incoming{fields.method,
                           header.path(),
                           content_type,
                           req->body(),
                           header.has_field(kBodyTooLargeField),
                           trace.request_id,
                           &body_owner};
  for (std::size_t i = 0; i < incoming.handed_fields.size(); ++i) {
    if (const auto value = header.opt_value_of(studio::kHandedHeaderFields[i])) {
      incoming.handed_fields[i] = std::string_view(value->data(), value->size());
    }
  }
  HostResponse out = Dispatch(match, services.app, incoming);
  trace.route = out.route;
  return AnswerOf(std::move(out), fields, services.compressed);
}

// Sends `answer` on the connection's loop, after RESTinio's handler call
// has returned, and records it once written. `lease` stays with the
// content until it is written or dropped. An answer to a request whose body
// was not read goes at once, closing the connection, from within the
// handler call: RESTinio then reads no further, so the body is never taken
// for a next request.
void Finish(const Services& services, HostRequestHandle req, HttpAnswer answer, RequestTrace trace,
            asio::io_context& loop, AnswerBudget::Lease lease = {}) {
  AddCorsHeaders(services.config.origin_policy, req->header().method().c_str(),
                 OriginHeadersOf(req->header()), &answer);
  answer.close_now = req->header().has_field(kBodyUnreadField);
  answer.Add(kRequestIdHeader, trace.request_id);
  answer.close_connection = Drain::Process().stopping();
  trace.status = answer.status;
  trace.body_bytes = answer.send_content ? answer.content_length : 0;
  auto record = [trace = std::move(trace), sinks = &services.config.sinks](
                    const asio::error_code&) { RecordAnswer(*sinks, trace); };
  if (answer.close_now) return SendAnswer(req, std::move(answer), std::move(record));
  asio::post(loop, [req = std::move(req), answer = std::move(answer), record = std::move(record),
                    lease = std::move(lease)]() mutable {
    SendAnswer(req, std::move(answer), std::move(record), std::move(lease));
  });
}

// Makes the answer on a worker and hands it, with the request and so the
// connection, back to the connection's loop.
std::size_t AnswerOnWorker(const Services& services, const RouteMatch& match, HostRequestHandle req,
                           RequestTrace trace, asio::io_context& loop, AnswerBudget::Lease lease) {
  HttpAnswer answer;
  try {
    answer = ModuleAnswer(services, match, req, trace);
  } catch (const std::exception&) {
    answer = JsonErrorAnswer(500, ReasonPhrase(500),
                             req->header().method() == restinio::http_method_head());
  }
  const std::size_t size = answer.body.size();
  lease.Resize(size);
  Finish(services, std::move(req), std::move(answer), std::move(trace), loop, std::move(lease));
  return size;
}

// Static files, the page, quick handlers and the host's own answers are
// answered at once; the other handlers go to the workers.
restinio::request_handling_status_t Handle(const Services& services, asio::io_context& loop,
                                           HostRequestHandle req) {
  const auto& header = req->header();
  const ServerConfig& config = services.config;
  RequestTrace trace = TraceOf(req, LogsAccess(config.sinks));
  if (const int refusal =
          RefusalStatus(config.origin_policy, header.method().c_str(), OriginHeadersOf(header))) {
    HttpAnswer answer = JsonErrorAnswer(refusal, ReasonPhrase(refusal),
                                        header.method() == restinio::http_method_head());
    Finish(services, std::move(req), std::move(answer), std::move(trace), loop);
    return restinio::request_accepted();
  }
  const bool too_large = header.has_field(kBodyTooLargeField);
  const std::string_view ops_rule = OpsRouteFor(config.ops, header.path());
  if (!too_large && !ops_rule.empty()) {
    HttpAnswer answer = AnswerOps(config.ops, ops_rule, ReadRequestFields(*req));
    trace.route = ops_rule;
    Finish(services, std::move(req), std::move(answer), std::move(trace), loop);
    return restinio::request_accepted();
  }
  if (!too_large && StaticRouteTakes(config.static_route, header.path())) {
    HttpAnswer answer = ServeStatic(config.static_route, header.path(), ReadRequestFields(*req));
    trace.route = kStaticRouteRule;
    Finish(services, std::move(req), std::move(answer), std::move(trace), loop);
    return restinio::request_accepted();
  }
  if (!too_large && PageRouteTakes(config.page_route, header.path())) {
    HttpAnswer answer = ServePage(config.page_route, header.path(), ReadRequestFields(*req));
    trace.route = kPageRouteRule;
    Finish(services, std::move(req), std::move(answer), std::move(trace), loop);
    return restinio::request_accepted();
  }
  RouteMatch match = services.router.Match(header.method().c_str(), header.path());
  // A request whose body was left unread is answered here and now (see
  // Finish); its handler only refuses it.
  const bool unread = header.has_field(kBodyUnreadField);
  if (too_large || unread || match.kind != RouteMatch::Kind::kFound || match.route->quick) {
    HttpAnswer answer = ModuleAnswer(services, match, req, trace);
    Finish(services, std::move(req), std::move(answer), std::move(trace), loop);
    return restinio::request_accepted();
  }
  const bool reads = header.method() == restinio::http_method_get() ||
                     header.method() == restinio::http_method_head();
  const studio::Route& route = *match.route;
  services.workers.Run(route, reads,
                       [&services, req = std::move(req), match = std::move(match),
                        trace = std::move(trace), loop = &loop](AnswerBudget::Lease lease) mutable {
                         return AnswerOnWorker(services, match, std::move(req), std::move(trace),
                                               *loop, std::move(lease));
                       });
  return restinio::request_accepted();
}

std::string EndpointUrl(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(endpoint.port());
}

// An io_context whose queued handlers can be destroyed while their server
// still stands.
class LoopContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void DestroyQueuedHandlers() { shutdown(); }
};

struct EventLoop {
  LoopContext io{1};
  std::optional<Server> server;
  // Handlers still queued at a stop hold connections, which count
  // themselves out at their server's acceptor as they go: they go first.
  ~EventLoop() { io.DestroyQueuedHandlers(); }
};

}  // namespace

// One event loop per thread, the loops sharing the port (see
// platform::PortSharingOption): a loop never waits for another, and a
// request is read, answered and written on one thread. Handlers that may
// block run on the HandlerWorkers instead.
int Serve(const ServerConfig& config, const Router& router, const studio::Application& app) {
  const platform::SocketOption sharing = platform::PortSharingOption();
  const unsigned loop_count = sharing.level != -1 ? std::max(1u, config.threads) : 1;
  LogState log_state;
  const std::shared_ptr<BodyBudget> bodies =
      config.body_memory_bytes > 0 ? BodyBudget::Create(config.body_memory_bytes) : nullptr;
  // Declared in the order that lets them go safely: the workers stop first,
  // then the loops go with the answers they still hold, then the budget.
  AnswerBudget budget(kAnswerBudgetBytes);
  std::vector<std::unique_ptr<EventLoop>> loops;
  HandlerWorkers workers(config.threads, budget);
  // A catalogue of 1 MB compresses to about 100 KB.
  CompressedBodies compressed(16 * 1024 * 1024, 256);
  const Services services{router, app, config, compressed, workers};
  const std::size_t per_loop_connections =
      std::max<std::size_t>(1, config.max_connections / loop_count);

  auto open = [&](EventLoop& loop, std::uint16_t port, bool shared,
                  asio::ip::tcp::endpoint* bound) {
    restinio::server_settings_t<LoopTraits> settings;
    settings.connection_state_listener(std::make_shared<ConnectionEvents>(config.sinks.metrics));
    ConfigureConnections(config, router, bodies, &log_state.lines, loop.io);
    settings.logger(&log_state)
        .address(config.host)
        .port(port)
        .buffer_size(64 * 1024)
        .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}
                                      .max_body_size(config.max_body_bytes)
                                      .max_url_size(kMaxUrlBytes)
                                      .max_field_count(kMaxHeaderFields))
        .handle_request_timeout(HandlerTimeLimit(config.handler_timeout_s))
        .read_next_http_message_timelimit(std::chrono::seconds(config.read_timeout_s))
        .write_http_response_timelimit(std::chrono::seconds(config.write_timeout_s))
        .max_parallel_connections(per_loop_connections)
        .acceptor_options_setter([shared, sharing](restinio::acceptor_options_t& options) {
          options.set_option(asio::ip::tcp::acceptor::reuse_address(true));
          if (shared) options.set_option(BooleanOption(sharing, true));
        })
        .acceptor_post_bind_hook(
            [bound](asio::ip::tcp::acceptor& acceptor) { *bound = acceptor.local_endpoint(); })
        .request_handler([&services, io = &loop.io](HostRequestHandle req) {
          return Handle(services, *io, std::move(req));
        });
    loop.server.emplace(restinio::external_io_context(loop.io), std::move(settings));
    loop.server->open_sync();
  };

  asio::ip::tcp::endpoint bound;
  try {
    for (unsigned i = 0; i < loop_count; ++i) loops.push_back(std::make_unique<EventLoop>());
    if (loop_count > 1 && config.port != 0) {
      // A port that another program holds is refused as a plain bind
      // refuses it: a socket that does not share tries it first.
      open(*loops[0], config.port, false, &bound);
      loops[0]->server.reset();
    }
    std::uint16_t port = config.port;
    for (auto& loop : loops) {
      open(*loop, port, loop_count > 1, &bound);
      port = bound.port();
    }
  } catch (const std::exception& e) {
    Log(LogLevel::kError, "cannot listen on " + config.host + ":" +
                              std::to_string(config.port) + ": " + e.what());
    return 2;
  }

  // A stop closes every loop's listening socket, then waits on the first
  // loop for the requests in flight.
  GracefulStop graceful_stop(
      loops[0]->io, Drain::Process(), std::chrono::seconds(config.shutdown_timeout_s),
      [&loops](std::function<void()> then) {
        auto open = std::make_shared<std::atomic<std::size_t>>(loops.size());
        auto closed = [open, then, first = &loops[0]->io] {
          if (--*open == 0) asio::post(*first, then);
        };
        for (auto& loop : loops) {
          loop->server->close_async(closed, [closed](std::exception_ptr) { closed(); });
        }
      },
      [&loops] {
        for (auto& loop : loops) loop->io.stop();
      });
  const platform::StopRequests stop_requests([&graceful_stop] { graceful_stop.Request(); });

  log_state.listening = true;
  LogBare(LogLevel::kInfo, "listening on " + EndpointUrl(bound));
  std::fflush(stderr);
  if (config.on_listening) config.on_listening();

  // The loops run until the stop ends them, also once their listening
  // sockets are closed and nothing is left to do while others drain.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  for (auto& loop : loops) keep_running.push_back(asio::make_work_guard(loop->io));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops.size(); ++i)
    threads.emplace_back([io = &loops[i]->io] { io->run(); });
  loops[0]->io.run();
  for (auto& loop : loops) loop->io.stop();
  for (std::thread& t : threads) t.join();
  return 0;
}

}  // namespace studio_host
