// The host's stop: at the first stop request it stops accepting and waits
// for the requests in flight (see Drain) up to a timeout, then ends the
// event loops, logging what it cut off; a second request ends the process
// at once.

#ifndef STUDIO_HOST_HTTP_GRACEFUL_STOP_H_
#define STUDIO_HOST_HTTP_GRACEFUL_STOP_H_

#include <chrono>
#include <functional>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "host/http/drain.h"

namespace studio_host {

class GracefulStop {
 public:
  // `stop_accepting(then)` closes the listening sockets and calls `then` on
  // `io_context`, where the wait runs; `end` ends the event loops.
  GracefulStop(asio::io_context& io_context, Drain& drain, std::chrono::seconds timeout,
               std::function<void(std::function<void()>)> stop_accepting,
               std::function<void()> end);

  // A stop request; from any thread.
  void Request();

 private:
  void Wait();

  asio::io_context& io_context_;
  Drain& drain_;
  const std::chrono::seconds timeout_;
  std::function<void(std::function<void()>)> stop_accepting_;
  std::function<void()> end_;
  asio::steady_timer timer_;
  Drain::Clock::time_point deadline_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_GRACEFUL_STOP_H_
