#include "host/http_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "host/dispatch.h"
#include "host/http_exchange.h"
#include "host/json_answer.h"
#include "host/ops_routes.h"
#include "host/platform.h"
#include "host/restinio_parser_hook.h"  // before RESTinio builds its server
#include "host/restinio_trace.h"
#include "host/static_route.h"

namespace studio_host {
namespace {

// RESTinio's own warnings and errors, on stderr, once the server listens:
// a failure to start is reported by Serve() in its own words.
class StderrLogger {
 public:
  explicit StderrLogger(const std::atomic<bool>* listening) : listening_(listening) {}

  template <typename Builder>
  void trace(Builder&&) const noexcept {}
  template <typename Builder>
  void info(Builder&&) const noexcept {}
  template <typename Builder>
  void warn(Builder&& builder) const noexcept {
    Print("warning", builder);
  }
  template <typename Builder>
  void error(Builder&& builder) const noexcept {
    Print("error", builder);
  }

 private:
  template <typename Builder>
  void Print(const char* level, Builder& builder) const noexcept {
    if (!listening_->load(std::memory_order_relaxed)) return;
    try {
      const std::string line = std::string("studio-host: ") + level + ": " + builder() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
    }
  }

  const std::atomic<bool>* listening_;
};

struct HostTraits : restinio::traits_t<restinio::asio_timer_manager_t, StderrLogger> {
  using http_methods_mapper_t = LimitedBodyMethods;
  // Past max_parallel_connections the server stops accepting; further
  // connections wait in the listen backlog instead of failing for want of
  // descriptors.
  static constexpr bool use_connection_count_limiter = true;
  using connection_state_listener_t = ConnectionEvents;
};

using Server = restinio::http_server_t<HostTraits>;

std::string Describe(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

// Runs the request and sends its answer. The answer is sent only after this
// call has returned to RESTinio: an answer sent from within it makes
// RESTinio start reading the next request twice, once on return and once
// when the answer is written, and the second start throws away the part of
// a next request already read (a keep-alive client whose body arrives in a
// separate packet is then cut off).
restinio::request_handling_status_t Handle(const Router& router, const studio::Application& app,
                                           const ServerConfig& config, CompressedBodies& compressed,
                                           const TraceSinks& sinks, asio::io_context& io_context,
                                           const restinio::request_handle_t& req) {
  const auto& header = req->header();
  RequestTrace trace = TraceOf(req);
  const RequestFields fields = ReadRequestFields(*req);
  const bool too_large = header.has_field(kBodyTooLargeField);
  HttpAnswer answer;
  const std::string_view ops_rule = OpsRouteFor(config.ops, header.path());
  if (!too_large && !ops_rule.empty()) {
    answer = AnswerOps(config.ops, ops_rule, fields);
    trace.route = ops_rule;
  } else if (!too_large && StaticRouteTakes(config.static_route, header.path())) {
    answer = ServeStatic(config.static_route, header.path(), fields);
    trace.route = kStaticRouteRule;
  } else if (!too_large && PageRouteTakes(config.page_route, header.path())) {
    answer = ServePage(config.page_route, header.path(), fields);
    trace.route = kPageRouteRule;
  } else {
    const std::string content_type = header.get_field_or(restinio::http_field::content_type, "");
    const IncomingRequest incoming{fields.method, header.path(), content_type,
                                   req->body(),   too_large,     trace.request_id};
    HostResponse out = Dispatch(router, app, incoming);
    trace.route = out.route;
    answer = AnswerOf(std::move(out), fields, compressed);
  }
  answer.Add(kRequestIdHeader, trace.request_id);
  trace.status = answer.status;
  trace.body_bytes = answer.send_content ? answer.content_length : 0;
  SendAnswer(
      req, std::move(answer), io_context,
      [trace = std::move(trace), &sinks](const asio::error_code&) { RecordAnswer(sinks, trace); });
  return restinio::request_accepted();
}

std::string EndpointUrl(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(endpoint.port());
}

}  // namespace

int Serve(const ServerConfig& config, const Router& router, const studio::Application& app) {
  asio::io_context io_context;
  asio::ip::tcp::endpoint bound;
  std::string open_error;
  std::atomic<bool> listening{false};

  // A catalogue of 1 MB compresses to about 100 KB.
  CompressedBodies compressed(16 * 1024 * 1024, 256);
  restinio::server_settings_t<HostTraits> settings;
  settings.connection_state_listener(std::make_shared<ConnectionEvents>(config.sinks.metrics));
  settings.logger(&listening)
      .address(config.host)
      .port(config.port)
      .buffer_size(64 * 1024)
      .incoming_http_msg_limits(
          restinio::incoming_http_msg_limits_t{}.max_body_size(config.max_body_bytes))
      .read_next_http_message_timelimit(std::chrono::seconds(config.read_timeout_s))
      .write_http_response_timelimit(std::chrono::seconds(config.write_timeout_s))
      .max_parallel_connections(config.max_connections)
      .acceptor_post_bind_hook(
          [&bound](asio::ip::tcp::acceptor& acceptor) { bound = acceptor.local_endpoint(); })
      .request_handler([&](const restinio::request_handle_t& req) {
        return Handle(router, app, config, compressed, config.sinks, io_context, req);
      });

  Server server(restinio::external_io_context(io_context), std::move(settings));

  const platform::StopRequests stop_requests([&] {
    asio::post(io_context, [&] {
      server.close_async([&io_context] { io_context.stop(); },
                         [&io_context](std::exception_ptr) { io_context.stop(); });
    });
  });

  server.open_async(
      [&bound, &listening, &config] {
        listening = true;
        const std::string line = "listening on " + EndpointUrl(bound) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        if (config.on_listening) config.on_listening();
      },
      [&](std::exception_ptr error) {
        open_error = Describe(error);
        io_context.stop();
      });

  std::vector<std::thread> pool;
  for (unsigned i = 1; i < config.threads; ++i)
    pool.emplace_back([&io_context] { io_context.run(); });
  io_context.run();
  io_context.stop();
  for (std::thread& t : pool) t.join();

  if (!open_error.empty()) {
    std::fprintf(stderr, "studio-host: cannot listen on %s:%u: %s\n", config.host.c_str(),
                 static_cast<unsigned>(config.port), open_error.c_str());
    return 2;
  }
  return 0;
}

}  // namespace studio_host
