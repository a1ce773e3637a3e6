/*
 * Runs a stop from the first request to the end of the event loops. Request() marks the Drain as
 * stopping and posts to the io_context; from there the listening sockets are closed and Wait()
 * polls the Drain by timer until it is empty or the deadline has passed, then calls end_.
 * Request() may come from any thread, so it leaves deadline_ and timer_ to the handlers on the
 * io_context. Those handlers hold `this`, so the object must outlive them.
 */
#include "host/http/graceful_stop.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <asio/post.hpp>

#include "host/ops/host_log.h"
#include "host/platform.h"

namespace studio_host {
namespace {

// Nothing here signals the last request's end, so it is noticed up to about this much later.
constexpr auto kPollPeriod = std::chrono::milliseconds(20);

void Say(const std::string& text) { Log(LogLevel::kInfo, text); }

std::string Requests(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " request" : " requests");
}

// One line for the cut, then one per request cut off.
void LogCutOff(const std::string& how, const std::vector<std::string>& in_flight) {
  if (in_flight.empty()) {
    Say(how + "; nothing was in flight");
    return;
  }
  Say(how + "; cut off " + Requests(in_flight.size()) + ":");
  for (const std::string& request : in_flight) Say("  cut off: " + request);
}

}  // namespace

GracefulStop::GracefulStop(asio::io_context& io_context, Drain& drain, std::chrono::seconds timeout,
                           std::function<void(std::function<void()>)> stop_accepting,
                           std::function<void()> end)
    : io_context_(io_context),
      drain_(drain),
      timeout_(timeout),
      stop_accepting_(std::move(stop_accepting)),
      end_(std::move(end)),
      timer_(io_context) {}

void GracefulStop::Request() {
  if (!drain_.BeginStopping()) {
    LogCutOff("second stop request: stopping at once", drain_.InFlight());
    // _Exit runs no destructors and need not flush stdio, so stderr is flushed by hand first.
    std::fflush(stderr);
    std::_Exit(0);  // a handler may hold a thread; nothing waits for it
  }
  platform::NotifyServiceManager("STOPPING=1");
  // Taken for the log line only; Wait() asks the Drain afresh.
  const std::size_t in_flight = drain_.InFlight().size();
  Say("stopping: no longer accepting connections" +
      (in_flight == 0 ? std::string()
                      : "; waiting up to " + std::to_string(timeout_.count()) + " s for " +
                            Requests(in_flight) + " in flight"));
  asio::post(io_context_, [this] {
    stop_accepting_([this] {
      // The clock starts once accepting has stopped, so time spent closing the sockets does not
      // shorten the wait.
      deadline_ = Drain::Clock::now() + timeout_;
      Wait();
    });
  });
}

void GracefulStop::Wait() {
  const std::vector<std::string> in_flight = drain_.InFlight();
  // Checked before the deadline: requests that finish during the last poll period still count as a
  // full drain, not a cut.
  if (in_flight.empty()) {
    Say("stopped");
    end_();
    return;
  }
  if (Drain::Clock::now() >= deadline_) {
    LogCutOff("stopped after " + std::to_string(timeout_.count()) + " s", in_flight);
    end_();
    return;
  }
  timer_.expires_after(kPollPeriod);
  timer_.async_wait([this](const asio::error_code& ec) {
    // A cancelled wait arrives with an error and ends the polling without calling end_.
    if (!ec) Wait();
  });
}

}  // namespace studio_host
