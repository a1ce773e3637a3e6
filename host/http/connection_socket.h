// The stream socket of every connection RESTinio serves (the traits'
// stream_socket_t). Around the TCP socket it does what RESTinio 0.6 does
// not:
// - a request RESTinio cannot parse is answered (400, 414, 431 or 501 with a
//   JSON body) instead of the connection being dropped, with one
//   rate-limited log line;
// - the connection closes gracefully: after an answer, what the client still
//   sends is read and dropped for a bounded time before the socket closes (a
//   lingering close), so that a client that sends its whole body before it
//   reads gets the answer instead of a reset;
// - "100 Continue" goes out when a body is about to be read;
// - reading a request body waits until the body budget has room for it.
//
// RESTinio's parser callbacks and logger reach the socket of the connection
// they work for through CurrentConnection(): RESTinio parses and logs only
// within the completion of a read or write of the connection, and the socket
// marks itself current for the duration of each.

#ifndef STUDIO_HOST_HTTP_CONNECTION_SOCKET_H_
#define STUDIO_HOST_HTTP_CONNECTION_SOCKET_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <restinio/asio_include.hpp>
#include <restinio/http_headers.hpp>
#include <restinio/tls_fwd.hpp>

#include "host/ops/rate_limited_log.h"
#include "host/routing/body_budget.h"

namespace studio_host {

struct ConnectionConfig {
  std::shared_ptr<BodyBudget> budget;  // null: bodies are read at once
  std::uint64_t max_body_bytes = 0;
  // Whether the request whose head this is gets its answer without its body
  // being read (refused by the host); decides "100 Continue".
  std::function<bool(std::string_view method, const restinio::http_request_header_t&)>
      answers_before_body;
  RateLimitedLog* log = nullptr;
  // Lingering close: at most this many at once (more close at once), each
  // for at most `linger_total`, and only while the client goes on sending.
  std::size_t max_lingering = 512;
  std::chrono::milliseconds linger_idle{5000};
  std::chrono::milliseconds linger_total{30000};
};

// What all connections of one io_context share, as an Asio service (the
// sockets are made from nothing but the io_context).
class ConnectionService : public asio::execution_context::service {
 public:
  using key_type = ConnectionService;
  static asio::execution_context::id id;

  explicit ConnectionService(asio::execution_context& context) : service(context) {}

  // Before the server starts.
  void Configure(ConnectionConfig config) { config_ = std::move(config); }
  const ConnectionConfig& config() const { return config_; }

  // Counts lingering closes; false when the limit is reached.
  bool TryStartLinger();
  void EndLinger() { lingering_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  void shutdown() override {}

  ConnectionConfig config_;
  std::atomic<std::size_t> lingering_{0};
};

class ConnectionState;

// The connection whose read or write completion runs on this thread.
ConnectionState* CurrentConnection();

class CurrentConnectionScope {
 public:
  explicit CurrentConnectionScope(ConnectionState* state);
  ~CurrentConnectionScope();
  CurrentConnectionScope(const CurrentConnectionScope&) = delete;
  CurrentConnectionScope& operator=(const CurrentConnectionScope&) = delete;

 private:
  ConnectionState* previous_;
};

// One connection's socket and what RESTinio's callbacks tell it. Used on the
// connection's strand only, but for the grant of a body reservation, which
// is posted there.
class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
 public:
  ConnectionState(asio::io_context& io, ConnectionService& service)
      : socket_(io), service_(service) {}

  asio::ip::tcp::socket& socket() { return socket_; }
  const ConnectionService& service() const { return service_; }

  // The body of the request being read will take `bytes`; reading it waits
  // until the budget has room. With `then_continue`, "100 Continue" is sent
  // as soon as it has.
  void ReserveBody(std::uint64_t bytes, bool then_continue);
  // Whether the reservation of the request being read is held.
  bool body_admitted() const { return !waiting_; }
  // The reservation of the request just read, for the request to hold; a
  // reservation still waiting is dropped (the body came whole meanwhile).
  BodyTicket TakeTicket();
  // Sends "100 Continue" now.
  void SendContinue();

  // From RESTinio's logger: true when `message` reports a request that does
  // not parse; the socket then answers it when RESTinio closes it.
  bool NoteParserError(std::string_view message);
  // From the parser: a whole request was read.
  void NoteRequestRead() { requests_read_ = true; }
  // An answer is being written past AsyncWrite (a file sent by sendfile).
  void NoteWriting() { wrote_ = true; }

  template <typename Buffers, typename Handler>
  void AsyncRead(const Buffers& buffers, Handler&& handler);
  template <typename Buffers, typename Handler>
  void AsyncWrite(const Buffers& buffers, Handler&& handler);
  void Cancel();
  void Close();

 private:
  void OnGranted(std::uint64_t reservation, BodyTicket ticket);
  void DropWait();
  bool SendNow(std::string_view bytes);
  void AnswerParseError();

  asio::ip::tcp::socket socket_;
  ConnectionService& service_;
  asio::any_io_executor strand_;  // the executor RESTinio reads on
  bool wrote_ = false;
  bool peer_done_ = false;  // the client closed or the connection failed
  bool closed_ = false;
  std::string parse_error_;  // http_parser's name of the error
  bool requests_read_ = false;
  std::string first_bytes_;  // the start of the first request, to tell a method from noise

  BodyTicket ticket_;
  bool waiting_ = false;
  bool continue_on_grant_ = false;
  std::uint64_t reservation_ = 0;        // counts reservations, so a stale grant is known
  std::uint64_t budget_wait_ = 0;        // the budget's id of the waiting one
  std::function<void()> deferred_read_;  // the read held back while waiting
  std::function<void()> abort_read_;     // completes it with operation_aborted
};

// The type RESTinio's traits name as stream_socket_t.
class ConnectionSocket {
 public:
  using executor_type = asio::ip::tcp::socket::executor_type;

  explicit ConnectionSocket(asio::io_context& io);
  // RESTinio moves accepted sockets out of its pool and accepts into the
  // moved-from ones again, so a move leaves a fresh socket behind.
  ConnectionSocket(ConnectionSocket&& other);
  ConnectionSocket& operator=(ConnectionSocket&& other);
  ConnectionSocket(const ConnectionSocket&) = delete;
  ConnectionSocket& operator=(const ConnectionSocket&) = delete;

  asio::ip::tcp::socket& lowest_layer() { return state_->socket(); }
  const asio::ip::tcp::socket& lowest_layer() const { return state_->socket(); }
  executor_type get_executor() { return state_->socket().get_executor(); }
  bool is_open() const { return state_->socket().is_open(); }
  auto remote_endpoint() const { return state_->socket().remote_endpoint(); }

  void cancel(asio::error_code&) { state_->Cancel(); }
  void cancel() { state_->Cancel(); }
  // RESTinio shuts down both directions just before it closes; close() does
  // what the connection needs instead.
  void shutdown(asio::socket_base::shutdown_type, asio::error_code&) {}
  void close() { state_->Close(); }
  void close(asio::error_code&) { state_->Close(); }

  const std::shared_ptr<ConnectionState>& state() const { return state_; }

  template <typename Buffers, typename Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    state_->AsyncRead(buffers, std::forward<Handler>(handler));
  }
  template <typename Buffers, typename Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    state_->AsyncWrite(buffers, std::forward<Handler>(handler));
  }

 private:
  asio::io_context* io_;
  std::shared_ptr<ConnectionState> state_;
};

// What RESTinio asks of any socket type of its own; found by argument-
// dependent lookup, hence RESTinio's names. A plain TCP connection needs no
// preparation and has no TLS socket to report.
template <typename Connection, typename StartRead, typename Failed>
void prepare_connection_and_start_read(ConnectionSocket&, Connection&, StartRead start_read,
                                       Failed) {
  start_read();
}
inline restinio::tls_socket_t* make_tls_socket_pointer_for_state_listener(
    ConnectionSocket&) noexcept {
  return nullptr;
}

template <typename Buffers, typename Handler>
void ConnectionState::AsyncRead(const Buffers& buffers, Handler&& handler) {
  auto executor = asio::get_associated_executor(handler, socket_.get_executor());
  strand_ = executor;
  auto done = asio::bind_executor(
      executor, [self = shared_from_this(), buffers, h = std::forward<Handler>(handler)](
                    const asio::error_code& ec, std::size_t length) mutable {
        CurrentConnectionScope scope(self.get());
        if (ec && ec != asio::error::operation_aborted) self->peer_done_ = true;
        if (!ec && self->first_bytes_.empty() && length > 0) {
          self->first_bytes_.resize(std::min<std::size_t>(length, 32));
          asio::buffer_copy(asio::buffer(self->first_bytes_), buffers);
        }
        h(ec, length);
      });
  if (!waiting_) {
    socket_.async_read_some(buffers, std::move(done));
    return;
  }
  auto held = std::make_shared<decltype(done)>(std::move(done));
  deferred_read_ = [this, buffers, held] { socket_.async_read_some(buffers, std::move(*held)); };
  abort_read_ = [executor, held] {
    asio::post(executor, [held] { (*held)(asio::error::operation_aborted, 0); });
  };
}

template <typename Buffers, typename Handler>
void ConnectionState::AsyncWrite(const Buffers& buffers, Handler&& handler) {
  wrote_ = true;
  auto executor = asio::get_associated_executor(handler, socket_.get_executor());
  socket_.async_write_some(
      buffers,
      asio::bind_executor(executor, [self = shared_from_this(), h = std::forward<Handler>(handler)](
                                        const asio::error_code& ec, std::size_t length) mutable {
        CurrentConnectionScope scope(self.get());
        h(ec, length);
      }));
}

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_CONNECTION_SOCKET_H_
