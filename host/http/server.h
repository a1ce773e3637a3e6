// The HTTP/1.1 server of studio-host: Boost.Beast's parser on Boost.Asio,
// one event loop per thread, each with a listening socket of its own on the
// shared port (SO_REUSEPORT), so that a connection is accepted, read,
// answered and written on one thread. What a request means is not its
// business: a ConnectionHandler of the layer above decides, through the
// Exchange of each request.
//
// On the wire it does: keep-alive and pipelining (one request at a time per
// connection, the next read once the answer is written), bodies of declared
// length read straight into their buffer and chunked ones through the
// parser, "100 Continue" once a body will be read, bodies over the limit
// refused at the head (413), requests that do not parse answered with a
// JSON error and closed (400, 414, 431, 501), the read, write and handler
// timeouts, the body budget (a body is read only once the budget holds it),
// files sent with sendfile, and a lingering close after an answer on a
// connection that closes, so that a client still sending gets the answer
// instead of a reset.

#ifndef STUDIO_HOST_HTTP_SERVER_H_
#define STUDIO_HOST_HTTP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/http/body_budget.h"
#include "host/http/http_answer.h"
#include "host/http/request_head.h"
#include "host/http/request_reader.h"
#include "host/http/slot.h"
#include "host/http/tls.h"

namespace studio_host {

// Who is at the other end of a connection.
struct Peer {
  std::string_view address;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool tls = false;
};

// One request on its way through the server, as its ConnectionHandler sees
// it. What it refers to stays valid until the request's answer is written
// or its connection closes.
class Exchange {
 public:
  [[nodiscard]] const RequestHead& head() const { return *head_; }
  [[nodiscard]] const Peer& peer() const { return peer_; }
  // Who the request is from, as budgets share by it: the peer's address,
  // unless the connection's handler names another (a client behind a
  // trusted proxy).
  [[nodiscard]] std::string_view client() const { return client_; }
  void set_client(std::string client) { client_ = std::move(client); }
  // The body; empty until Request().
  [[nodiscard]] std::string_view body() const { return body_; }
  // What keeps body() alive: uploads refer to their bytes in it.
  [[nodiscard]] const std::shared_ptr<const void>& body_owner() const { return body_owner_; }
  // The body is over the limit (413); it is not read, and the connection
  // closes after the answer.
  [[nodiscard]] bool body_too_large() const { return body_too_large_; }

  // Sends the answer, once per request, from any thread; the connection
  // adds Date, X-Content-Type-Options and Content-Length. An answer sent
  // before the request's body was read closes the connection after it.
  virtual void Send(HttpAnswer answer) = 0;
  // This exchange, for a thread that answers it later.
  [[nodiscard]] virtual std::shared_ptr<Exchange> Hold() = 0;
  // Once Head() returned false without answering, to decide elsewhere
  // (a check that takes a while): runs `verdict` on the connection's loop,
  // which answers, or returns true to have the body read as a Head() that
  // returned true would have. From any thread, once per request; nothing
  // runs when the connection has closed meanwhile.
  virtual void Resume(std::function<bool()> verdict) = 0;

 protected:
  ~Exchange() = default;

  const RequestHead* head_ = nullptr;
  Peer peer_;
  std::string client_;
  std::string_view body_;
  std::shared_ptr<const void> body_owner_;
  bool body_too_large_ = false;
};

// What the layer above does with the requests of one connection; called on
// the connection's event loop.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // The first byte of a request has arrived.
  virtual void Began() = 0;
  // The head has arrived (also one over the body limit). True to have the
  // body read; false when the handler has answered already, without it,
  // or will decide later (Exchange::Resume).
  // This is where a request is refused before any of its body is read
  // (Expect: 100-continue included): the origin check, and any check that
  // needs only the head and the peer.
  virtual bool Head(Exchange& exchange) = 0;
  // The request is whole, or its body over the limit: answer it with
  // exchange.Send(), now or later from another thread.
  virtual void Request(Exchange& exchange) = 0;
  // The answer was written (`ok`), or writing it failed.
  virtual void Written(bool ok) = 0;
  // A request that does not parse (or may not be read) was answered by the
  // server itself with `status` and its connection closed; `reason` says
  // why in a few words.
  virtual void Refused(int status, std::string_view reason) = 0;
  // The connection has closed; a request still in flight is dropped.
  virtual void Closed() = 0;
};

class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  // A new connection; its handler lives as long as the connection.
  virtual std::unique_ptr<ConnectionHandler> Connected(const Peer& peer) = 0;
  // Accepting failed for want of descriptors or memory (`error` says
  // which); the loop pauses its accepting for a moment, then goes on.
  virtual void AcceptFailed(std::string_view error) = 0;
};

// What a connection is held to, taken when it is accepted: a reload that
// sets new rules (ServerSettings::rules) applies to the connections
// accepted after it.
struct ConnectionRules {
  RequestLimits limits;
  std::chrono::seconds read_timeout{60};    // one whole request, or an idle keep-alive
  std::chrono::seconds write_timeout{60};   // one whole answer
  std::chrono::seconds handler_timeout{0};  // 0: none
  // A body that arrives slower than this many bytes a second on average,
  // once it has arrived for `min_rate_grace`, is cut off with 408; 0: none.
  std::uint64_t min_body_rate = 1024;
  std::chrono::seconds min_rate_grace{10};
};

// What the server is started with. `rules` and `tls` may be replaced while
// it serves (Slot::Set, from any thread: a reload); the rest holds until
// it stops.
struct ServerSettings {
  std::string host;  // an address, or a name that resolves to one
  std::uint16_t port = 0;
  unsigned loops = 1;  // one where the system shares no port between sockets
  // Connections and the files their answers send, together, across all
  // loops; beyond, new connections wait in the listen backlog.
  std::size_t max_connections = 4096;
  std::shared_ptr<Slot<ConnectionRules>> rules = std::make_shared<Slot<ConnectionRules>>();
  std::shared_ptr<BodyBudget> bodies;       // null: bodies are read at once
  std::shared_ptr<TlsSlot> tls;  // null: plain HTTP
  // Lingering closes: at most this many at once (more close at once), each
  // for at most `linger_total`, and only while the client goes on sending.
  std::size_t max_lingering = 256;
  std::chrono::milliseconds linger_idle{5000};
  std::chrono::milliseconds linger_total{30000};
};

class Server {
 public:
  Server(ServerSettings settings, ServerHandler& handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening sockets; false, with `*error` set, when it cannot.
  [[nodiscard]] bool Listen(std::string* error);
  // "http://ADDR:PORT" of the socket listening, once Listen() succeeded.
  [[nodiscard]] std::string url() const;

  // Runs the event loops, on this thread and loops - 1 others, until Stop().
  void Run();
  // From any thread: closes the listening sockets, then calls `then` on
  // the first loop.
  void StopAccepting(std::function<void()> then);
  // Calls `fn` on the first loop after `delay`.
  void After(std::chrono::milliseconds delay, std::function<void()> fn);
  // Ends the loops; Run() returns.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_SERVER_H_
