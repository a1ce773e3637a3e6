/*
 * Drives the host's shutdown from the first stop request to the end of the server. Request marks
 * the drain as stopping and has the server stop accepting; the callback sets the deadline and
 * starts Wait, which reschedules itself on the server until nothing is in flight or the time is
 * up. Callbacks and timers hold `this`, so the object must outlive them.
 */
#include "host/serving/graceful_stop.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/ops/host_log.h"
#include "host/platform.h"

namespace studio_host {
namespace {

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

GracefulStop::GracefulStop(Server& server, Drain& drain, std::chrono::seconds timeout,
                           std::function<void()> flush)
    : server_(server), drain_(drain), timeout_(timeout), flush_(std::move(flush)) {}

void GracefulStop::Request() {
  // What was answered before the stop is logged before it.
  if (flush_) flush_();
  if (!drain_.BeginStopping()) {
    LogCutOff("second stop request: stopping at once", drain_.InFlight());
    // _Exit runs no destructors or exit handlers and need not write out stdio buffers, so this
    // comes first.
    std::fflush(stderr);
    std::_Exit(0);  // a handler may hold a thread; nothing waits for it
  }
  platform::NotifyServiceManager("STOPPING=1");
  const std::size_t in_flight = drain_.InFlight().size();
  Say("stopping: no longer accepting connections" +
      (in_flight == 0 ? std::string()
                      : "; waiting up to " + std::to_string(timeout_.count()) + " s for " +
                            Requests(in_flight) + " in flight"));
  server_.StopAccepting([this] {
    // The timeout runs from here, not from the stop request, and is set before Wait reads it.
    deadline_ = Drain::Clock::now() + timeout_;
    Wait();
  });
}

void GracefulStop::Wait() {
  const std::vector<std::string> in_flight = drain_.InFlight();
  if (in_flight.empty()) {
    if (flush_) flush_();
    Say("stopped");
    server_.Stop();
    return;
  }
  // Checked after the empty case, so requests that finished by this poll are not reported as cut
  // off.
  if (Drain::Clock::now() >= deadline_) {
    if (flush_) flush_();
    LogCutOff("stopped after " + std::to_string(timeout_.count()) + " s", in_flight);
    server_.Stop();
    return;
  }
  server_.After(kPollPeriod, [this] { Wait(); });
}

}  // namespace studio_host
