// One event loop of the server (host/http/server.h): its io_context, its
// listening socket and what its connections count. Everything of a loop
// runs on its own thread; only the lingering count is shared by all.

#ifndef STUDIO_HOST_HTTP_EVENT_LOOP_H_
#define STUDIO_HOST_HTTP_EVENT_LOOP_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/http/server.h"

namespace studio_host {

// An io_context whose queued handlers can be destroyed while what they
// refer to still stands.
class LoopContext : public boost::asio::io_context {
 public:
  using boost::asio::io_context::io_context;
  void DestroyQueuedHandlers() { shutdown(); }
};

struct EventLoop {
  EventLoop(const ServerSettings& settings, ServerHandler& handler,
            std::atomic<std::size_t>& lingering)
      : settings(settings), handler(handler), lingering(lingering) {}
  // Handlers still queued hold connections, which count themselves out
  // here as they go: they go first.
  ~EventLoop() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    io.DestroyQueuedHandlers();
  }

  // Accepts the next connection when there is room for it; see server.cc.
  void Accept();
  // A connection, or a file an answer sends, is done with.
  void Release(std::size_t descriptors);
  // Ends this loop's lingering closes now: their descriptors are wanted.
  void EndLingering();

  const ServerSettings& settings;
  ServerHandler& handler;
  std::atomic<std::size_t>& lingering;  // lingering closes of all loops
  LoopContext io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
  boost::asio::steady_timer backoff{io};
  std::size_t limit = 1;        // descriptors this loop may hold
  std::size_t descriptors = 0;  // held: connections and the files answers send
  bool accepting = false;       // an accept is under way
  bool pausing = false;         // the back-off after a failed accept runs
  bool closed = false;          // no more accepting, for good
  // How to end each lingering close of this loop at once, by connection.
  std::unordered_map<const void*, std::function<void()>> lingering_closes;
};

// Serves the connection `socket`, accepted by `loop`.
void StartSession(EventLoop& loop, boost::asio::ip::tcp::socket socket);

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_EVENT_LOOP_H_
