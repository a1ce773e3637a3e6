#include "host/http/server.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "host/http/event_loop.h"
#include "host/platform.h"

namespace studio_host {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// After a failed accept for want of descriptors or memory, a loop waits
// this long before it accepts again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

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

// Failures of accept that more descriptors or memory would have avoided.
bool IsShortage(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

void EventLoop::Accept() {
  if (accepting || pausing || closed) return;
  // Past the limit new connections wait in the listen backlog instead of
  // failing for want of descriptors; a connection that closes resumes.
  if (descriptors >= limit) return;
  accepting = true;
  acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
    accepting = false;
    if (closed) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      if (IsShortage(ec)) {
        handler.AcceptFailed(ec.message());
        EndLingering();
        pausing = true;
        backoff.expires_after(kAcceptBackoff);
        backoff.async_wait([this](const error_code& wait) {
          pausing = false;
          if (!wait) Accept();
        });
        return;
      }
      return Accept();  // the client gave up before it was accepted
    }
    ++descriptors;
    StartSession(*this, std::move(socket));
    Accept();
  });
}

void EventLoop::EndLingering() {
  auto ends = std::move(lingering_closes);
  lingering_closes.clear();
  for (auto& [connection, end] : ends) end();
}

void EventLoop::Release(std::size_t count) {
  descriptors -= std::min(descriptors, count);
  Accept();
}

struct Server::Impl {
  Impl(ServerSettings s, ServerHandler& h) : settings(std::move(s)), handler(h) {}

  ServerSettings settings;
  ServerHandler& handler;
  std::atomic<std::size_t> lingering{0};
  std::vector<std::unique_ptr<EventLoop>> loops;
  tcp::endpoint bound;

  // Opens `loop`'s listening socket on `port`, shared with the other
  // loops when `shared`.
  void Open(EventLoop& loop, const tcp::endpoint& at, bool shared) {
    const platform::SocketOption sharing = platform::PortSharingOption();
    loop.acceptor.open(at.protocol());
    loop.acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (shared) loop.acceptor.set_option(BooleanOption(sharing, true));
    loop.acceptor.bind(at);
    loop.acceptor.listen(asio::socket_base::max_listen_connections);
    bound = loop.acceptor.local_endpoint();
  }
};

Server::Server(ServerSettings settings, ServerHandler& handler)
    : impl_(std::make_unique<Impl>(std::move(settings), handler)) {}

Server::~Server() = default;

bool Server::Listen(std::string* error) {
  Impl& impl = *impl_;
  const ServerSettings& settings = impl.settings;
  const bool can_share = platform::PortSharingOption().level != -1;
  const unsigned loop_count = can_share ? std::max(1u, settings.loops) : 1;
  const std::size_t per_loop = std::max<std::size_t>(1, settings.max_connections / loop_count);
  try {
    for (unsigned i = 0; i < loop_count; ++i) {
      impl.loops.push_back(std::make_unique<EventLoop>(settings, impl.handler, impl.lingering));
      impl.loops.back()->limit = per_loop;
    }
    error_code ec;
    asio::ip::address address = asio::ip::make_address(settings.host, ec);
    if (ec) {
      tcp::resolver resolver(impl.loops[0]->io);
      const auto found = resolver.resolve(settings.host, "", ec);
      if (ec || found.empty()) {
        *error = "cannot resolve " + settings.host + (ec ? ": " + ec.message() : "");
        return false;
      }
      address = found.begin()->endpoint().address();
    }
    tcp::endpoint at(address, settings.port);
    if (loop_count > 1 && settings.port != 0) {
      // A port that another program holds is refused as a plain bind
      // refuses it: a socket that does not share tries it first.
      EventLoop probe(settings, impl.handler, impl.lingering);
      impl.Open(probe, at, false);
    }
    for (auto& loop : impl.loops) {
      impl.Open(*loop, at, loop_count > 1);
      at.port(impl.bound.port());
    }
  } catch (const boost::system::system_error& e) {
    *error = e.code().message();
    return false;
  }
  return true;
}

std::string Server::url() const {
  const asio::ip::address address = impl_->bound.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  const char* scheme = impl_->settings.tls != nullptr ? "https://" : "http://";
  return scheme + host + ":" + std::to_string(impl_->bound.port());
}

void Server::Run() {
  auto& loops = impl_->loops;
  // The loops run until Stop(), also once their listening sockets are
  // closed and nothing is left to do while others drain.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  for (auto& loop : loops) {
    keep_running.push_back(asio::make_work_guard(loop->io));
    asio::post(loop->io, [loop = loop.get()] { loop->Accept(); });
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops.size(); ++i) {
    threads.emplace_back([io = &loops[i]->io] { io->run(); });
  }
  loops[0]->io.run();
  for (auto& loop : loops) loop->io.stop();
  for (std::thread& t : threads) t.join();
}

void Server::StopAccepting(std::function<void()> then) {
  auto& loops = impl_->loops;
  auto open = std::make_shared<std::atomic<std::size_t>>(loops.size());
  auto closed = [open, then = std::move(then), first = &loops[0]->io] {
    if (--*open == 0) asio::post(*first, then);
  };
  for (auto& loop : loops) {
    asio::post(loop->io, [loop = loop.get(), closed] {
      loop->closed = true;
      error_code ignored;
      loop->acceptor.close(ignored);
      loop->backoff.cancel();
      closed();
    });
  }
}

void Server::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  EventLoop& first = *impl_->loops[0];
  auto timer = std::make_shared<asio::steady_timer>(first.io, delay);
  timer->async_wait([timer, fn = std::move(fn)](const error_code& ec) {
    if (!ec) fn();
  });
}

void Server::Stop() {
  for (auto& loop : impl_->loops) loop->io.stop();
}

}  // namespace studio_host
