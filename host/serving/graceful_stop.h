// The host's stop: at the first stop request it stops accepting and waits
// for the requests in flight (see Drain) up to a timeout, then ends the
// event loops, logging what it cut off; a second request ends the process
// at once.

#ifndef STUDIO_HOST_SERVING_GRACEFUL_STOP_H_
#define STUDIO_HOST_SERVING_GRACEFUL_STOP_H_

#include <chrono>
#include <functional>

#include "host/http/server.h"
#include "host/ops/drain.h"

namespace studio_host {

class GracefulStop {
 public:
  // Stops `server` when asked, waiting for what `drain` counts; `flush`
  // writes what logs gathered before the last lines are said.
  GracefulStop(Server& server, Drain& drain, std::chrono::seconds timeout,
               std::function<void()> flush);

  // A stop request; from any thread.
  void Request();

 private:
  void Wait();

  Server& server_;
  Drain& drain_;
  const std::chrono::seconds timeout_;
  const std::function<void()> flush_;
  Drain::Clock::time_point deadline_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_SERVING_GRACEFUL_STOP_H_
