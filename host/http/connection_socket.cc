#include "host/http/connection_socket.h"

#include "host/http/drain.h"

#include <array>
#include <cctype>

#include "host/http/host_request.h"
#include "host/ops/log_text.h"
#include "host/routing/dispatch.h"

namespace studio_host {
namespace {

thread_local ConnectionState* current_connection = nullptr;

// Whether `head` starts with a method token: RFC 9110 token characters up
// to a space.
bool StartsWithToken(std::string_view head) {
  static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  std::size_t i = 0;
  while (i < head.size() && (std::isalnum(static_cast<unsigned char>(head[i])) ||
                             kTokenMarks.find(head[i]) != std::string_view::npos)) {
    ++i;
  }
  return i > 0 && (i == head.size() || head[i] == ' ');
}

// The status that answers a request http_parser refused, by the name of its
// error; the callbacks named HPE_CB_* fail on RESTinio's limits. An unknown
// method is 501, bytes that are no method at all (the first request's start
// tells) 400.
int ParseErrorStatus(std::string_view error, bool first_request, std::string_view first_bytes) {
  if (error == "HPE_INVALID_METHOD") {
    return !first_request || StartsWithToken(first_bytes) ? 501 : 400;
  }
  if (error == "HPE_HEADER_OVERFLOW" || error == "HPE_CB_header_field" ||
      error == "HPE_CB_header_value") {
    return 431;
  }
  if (error == "HPE_CB_url") return 414;
  return 400;
}

std::string ErrorAnswer(int status) {
  const std::string body = std::string(R"({"error":")") + ReasonPhrase(status) + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string Describe(const asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "a client";
  const std::string address = peer.address().to_string();
  return (peer.address().is_v6() ? "[" + address + "]" : address) + ":" +
         std::to_string(peer.port());
}

// Reads and drops what the client still sends, after the answer, until it
// closes, goes quiet for the idle time, or the total time is over.
class LingeringClose : public std::enable_shared_from_this<LingeringClose> {
 public:
  LingeringClose(asio::ip::tcp::socket socket, ConnectionService& service)
      : socket_(std::move(socket)),
        strand_(asio::make_strand(socket_.get_executor())),
        timer_(strand_),
        service_(service),
        deadline_(Clock::now() + service.config().linger_total) {}

  void Start() {
    asio::error_code ec;
    socket_.shutdown(asio::socket_base::shutdown_send, ec);
    if (ec) return Finish();
    Read();
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Read() {
    timer_.expires_at(std::min(deadline_, Clock::now() + service_.config().linger_idle));
    timer_.async_wait(
        asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& ec) {
          if (!ec) self->Finish();
        }));
    socket_.async_read_some(
        asio::buffer(scratch_),
        asio::bind_executor(strand_,
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                              if (ec || self->done_) return self->Finish();
                              self->Read();
                            }));
  }

  void Finish() {
    if (done_) return;
    done_ = true;
    asio::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    service_.EndLinger();
  }

  asio::ip::tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  ConnectionService& service_;
  const Clock::time_point deadline_;
  bool done_ = false;
  std::array<char, 16384> scratch_;
};

}  // namespace

asio::execution_context::id ConnectionService::id;

bool ConnectionService::TryStartLinger() {
  std::size_t now = lingering_.load(std::memory_order_relaxed);
  while (now < config_.max_lingering) {
    if (lingering_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

ConnectionState* CurrentConnection() { return current_connection; }

CurrentConnectionScope::CurrentConnectionScope(ConnectionState* state)
    : previous_(current_connection) {
  current_connection = state;
}

CurrentConnectionScope::~CurrentConnectionScope() { current_connection = previous_; }

void ConnectionState::ReserveBody(std::uint64_t bytes, bool then_continue) {
  DropWait();
  ticket_.Release();
  const std::shared_ptr<BodyBudget>& budget = service_.config().budget;
  if (budget == nullptr || !strand_ || bytes == 0) {
    if (then_continue) SendContinue();
    return;
  }
  const std::uint64_t reservation = ++reservation_;
  std::weak_ptr<ConnectionState> weak = weak_from_this();
  asio::any_io_executor strand = strand_;
  ticket_ = budget->Reserve(
      bytes,
      [weak, strand, reservation](BodyTicket ticket) {
        // The grant comes on the thread that released the room; the
        // connection takes it on its own strand.
        auto held = std::make_shared<BodyTicket>(std::move(ticket));
        asio::post(strand, [weak, held, reservation] {
          if (auto self = weak.lock()) self->OnGranted(reservation, std::move(*held));
        });
      },
      &budget_wait_);
  if (ticket_.bytes() > 0) {
    if (then_continue) SendContinue();
    return;
  }
  waiting_ = true;
  continue_on_grant_ = then_continue;
}

void ConnectionState::OnGranted(std::uint64_t reservation, BodyTicket ticket) {
  // A reservation dropped meanwhile lets its ticket go here.
  if (!waiting_ || reservation != reservation_ || closed_) return;
  waiting_ = false;
  ticket_ = std::move(ticket);
  if (std::exchange(continue_on_grant_, false)) SendContinue();
  abort_read_ = nullptr;
  if (auto read = std::exchange(deferred_read_, nullptr)) read();
}

void ConnectionState::DropWait() {
  if (!waiting_) return;
  waiting_ = false;
  continue_on_grant_ = false;
  ++reservation_;
  (void)service_.config().budget->Cancel(budget_wait_);
  abort_read_ = nullptr;
  if (auto read = std::exchange(deferred_read_, nullptr)) read();
}

BodyTicket ConnectionState::TakeTicket() {
  DropWait();
  return std::move(ticket_);
}

void ConnectionState::SendContinue() { SendNow("HTTP/1.1 100 Continue\r\n\r\n"); }

bool ConnectionState::SendNow(std::string_view bytes) {
  // Only between answers, when RESTinio writes nothing; the few bytes go
  // into an empty send buffer, and a client that lets even that fill up
  // goes without them.
  asio::error_code ec;
  socket_.non_blocking(true, ec);
  if (ec) return false;
  const std::size_t sent = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
  if (sent > 0) wrote_ = true;
  return !ec && sent == bytes.size();
}

bool ConnectionState::NoteParserError(std::string_view message) {
  // RESTinio 0.6 reports "[connection:N] parser error HPE_NAME: description".
  static constexpr std::string_view kMarker = "] parser error ";
  const std::size_t at = message.find(kMarker);
  if (at == std::string_view::npos) return false;
  std::string_view name = message.substr(at + kMarker.size());
  parse_error_ = std::string(name.substr(0, name.find(':')));
  if (parse_error_.empty()) parse_error_ = "HPE_UNKNOWN";
  return true;
}

void ConnectionState::AnswerParseError() {
  const int status = ParseErrorStatus(parse_error_, !requests_read_, first_bytes_);
  const bool answered = SendNow(ErrorAnswer(status));
  if (RateLimitedLog* log = service_.config().log) {
    log->Write(LogLevel::kInfo, "request from " + Describe(socket_) + " refused with " +
               std::to_string(status) + " (" + Escaped(parse_error_) + ")" +
               (answered ? "" : ", answer not sent"));
  }
}

void ConnectionState::Cancel() {
  if (abort_read_) {
    std::exchange(abort_read_, nullptr)();
    deferred_read_ = nullptr;
  }
  asio::error_code ignored;
  socket_.cancel(ignored);
}

void ConnectionState::Close() {
  if (closed_) return;
  closed_ = true;
  Drain::Process().Closed(this);
  if (waiting_) {
    waiting_ = false;
    (void)service_.config().budget->Cancel(budget_wait_);
  }
  ticket_.Release();
  deferred_read_ = nullptr;
  if (abort_read_) std::exchange(abort_read_, nullptr)();
  if (!socket_.is_open()) return;
  if (!parse_error_.empty()) AnswerParseError();
  asio::error_code ignored;
  // What RESTinio still had under way (a write that timed out) ends here,
  // as a close would end it, so that its connection and answer go now;
  // completed on the lingering socket, it would close the connection again.
  socket_.cancel(ignored);
  if (wrote_ && !peer_done_ && service_.TryStartLinger()) {
    std::make_shared<LingeringClose>(std::move(socket_), service_)->Start();
    return;
  }
  socket_.shutdown(asio::socket_base::shutdown_both, ignored);
  socket_.close(ignored);
}

void RequestExtraFactory::make_within(restinio::extra_data_buffer_t<data_t> buffer) {
  ConnectionState* connection = CurrentConnection();
  new (buffer.get())
      data_t{connection != nullptr ? connection->TakeTicket() : BodyTicket(), connection};
}

ConnectionSocket::ConnectionSocket(asio::io_context& io)
    : io_(&io),
      state_(std::make_shared<ConnectionState>(io, asio::use_service<ConnectionService>(io))) {}

ConnectionSocket::ConnectionSocket(ConnectionSocket&& other)
    : io_(other.io_), state_(std::move(other.state_)) {
  other.state_ =
      std::make_shared<ConnectionState>(*io_, asio::use_service<ConnectionService>(*io_));
}

ConnectionSocket& ConnectionSocket::operator=(ConnectionSocket&& other) {
  if (this != &other) {
    state_->Close();
    io_ = other.io_;
    state_ = std::exchange(other.state_,
                           std::make_shared<ConnectionState>(
                               *other.io_, asio::use_service<ConnectionService>(*other.io_)));
  }
  return *this;
}

}  // namespace studio_host
