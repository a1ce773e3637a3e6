// One connection of the server (host/http/server.h), from its accept to its
// close: one request at a time, read, handed to the connection's handler,
// answered and written, then the next.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "host/http/event_loop.h"
#include "host/http/tls.h"
#include "host/platform.h"

#include <boost/asio/ssl/stream.hpp>

#include "host/http/tls_context.h"

namespace studio_host {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The bytes of a connection read and not yet parsed, in one block that
// grows up to a limit and is kept from one request to the next.
class ReadBuffer {
 public:
  [[nodiscard]] std::string_view data() const { return {block_.get() + begin_, end_ - begin_}; }
  [[nodiscard]] bool empty() const { return begin_ == end_; }
  [[nodiscard]] std::size_t size() const { return end_ - begin_; }
  void Consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Room after the data, up to `max` bytes held in all; empty when the
  // data fill `max` already.
  asio::mutable_buffer Prepare(std::size_t max) {
    if (capacity_ - end_ < kReadChunk && begin_ > 0) {
      std::memmove(block_.get(), block_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (capacity_ - end_ < kReadChunk && capacity_ < max) {
      const std::size_t grown = std::min(max, std::max(capacity_ * 2, end_ + kReadChunk));
      auto block = std::make_unique<char[]>(grown);
      if (end_ > 0) std::memcpy(block.get(), block_.get(), end_);
      block_ = std::move(block);
      capacity_ = grown;
    }
    return asio::buffer(block_.get() + end_, std::min(capacity_, max) - std::min(end_, max));
  }
  void Commit(std::size_t n) { end_ += n; }

 private:
  std::unique_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The Date of answers made now, formatted once a second on each thread.
std::string_view DateNow() {
  thread_local std::time_t formatted = -1;
  thread_local char text[40];
  thread_local std::size_t size = 0;
  if (const std::time_t now = std::time(nullptr); now != formatted) {
    const HttpDateText date = HttpDateOf(now);
    size = std::min(date.size, sizeof text);
    std::memcpy(text, date.text.data(), size);
    formatted = now;
  }
  return {text, size};
}

void AppendNumber(std::string* out, std::uint64_t value) {
  char digits[24];
  out->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The status line and header of `answer` as they go on the wire.
void AppendHead(const HttpAnswer& answer, bool close, bool keep_alive_1_0, std::string* out) {
  out->append("HTTP/1.1 ");
  AppendNumber(out, static_cast<std::uint64_t>(answer.status));
  out->push_back(' ');
  out->append(ReasonPhrase(answer.status));
  out->append("\r\nDate: ");
  out->append(DateNow());
  out->append("\r\nX-Content-Type-Options: nosniff\r\n");
  out->append(answer.fields.text());
  out->append("Content-Length: ");
  AppendNumber(out, answer.content_length);
  if (close) {
    out->append("\r\nConnection: close");
  } else if (keep_alive_1_0) {
    out->append("\r\nConnection: keep-alive");
  }
  out->append("\r\n\r\n");
}

template <class Stream>
class Session final : public Exchange, public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

 public:
  // `tls`: the context `stream` uses, held as long as the stream.
  Session(EventLoop& loop, Stream stream, std::shared_ptr<const TlsContext> tls,
          std::string address, std::uint16_t port)
      : loop_(loop),
        settings_(loop.settings),
        rules_(loop.settings.rules->Current()),
        tls_(std::move(tls)),
        stream_(std::move(stream)),
        address_(std::move(address)),
        reader_(rules_->limits),
        timer_(loop.io) {
    peer_ = {address_, port, kTls};
    client_ = address_;
    body_owner_ = nullptr;
  }

  ~Session() {
    // Destroyed with its loop at the end, before it closed.
    if (phase_ != Phase::kClosed && phase_ != Phase::kLingering) {
      if (handler_) handler_->Closed();
      loop_.Release(1);
    }
    if (phase_ == Phase::kLingering) {
      loop_.lingering.fetch_sub(1, std::memory_order_relaxed);
      loop_.lingering_closes.erase(this);
    }
    if (file_counted_) loop_.Release(1);
  }

  void Start() {
    handler_ = loop_.handler.Connected(peer_);
    if constexpr (kTls) {
      // The handshake has the read timeout, like a request.
      SetDeadline(read_deadline_ = Clock::now() + rules_->read_timeout);
      stream_.async_handshake(Stream::server,
                              [self = this->shared_from_this()](const error_code& ec) {
                                if (self->phase_ != Phase::kHead) return;
                                if (ec) return self->Close(false);  // plain HTTP, say
                                self->NextRequest();
                              });
    } else {
      NextRequest();
    }
  }

  tcp::socket& LowestLayer() {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      return stream_;
    } else {
      return stream_.next_layer();
    }
  }

  void Send(HttpAnswer answer) override {
    if (loop_.io.get_executor().running_in_this_thread()) return Write(std::move(answer));
    asio::post(loop_.io, [self = this->shared_from_this(), answer = std::move(answer)]() mutable {
      self->Write(std::move(answer));
    });
  }

  std::shared_ptr<Exchange> Hold() override { return this->shared_from_this(); }

  void Resume(std::function<bool()> verdict) override {
    asio::post(loop_.io, [self = this->shared_from_this(), verdict = std::move(verdict)] {
      if (self->phase_ != Phase::kHead || self->head_ == nullptr) return;  // closed, or answered
      const bool read_body = verdict();
      if (self->phase_ == Phase::kHead && read_body) self->AfterHead();
    });
  }

 private:
  enum class Phase {
    kHead,      // waiting for a request, or reading its head
    kWaiting,   // for room in the body budget
    kContinue,  // writing "100 Continue"
    kBody,
    kHandling,  // the handler has the request
    kWriting,
    kLingering,
    kClosed,
  };

  // ---- Reading ----

  void NextRequest() {
    phase_ = Phase::kHead;
    reader_.Start();
    head_ = nullptr;
    body_ = {};
    body_owner_ = nullptr;
    body_storage_.reset();
    body_too_large_ = body_unread_ = refused_ = began_ = false;
    body_filled_ = 0;
    SetDeadline(read_deadline_ = Clock::now() + rules_->read_timeout);
    if (!buffer_.empty()) {
      Begin();
      return ParseHead();
    }
    ReadMore();
  }

  void Begin() {
    if (began_) return;
    began_ = true;
    // From its first byte a request has the read timeout to arrive whole.
    SetDeadline(read_deadline_ = Clock::now() + rules_->read_timeout);
    handler_->Began();
  }

  void ReadMore() {
    const asio::mutable_buffer room = buffer_.Prepare(rules_->limits.max_head_bytes + kReadChunk);
    stream_.async_read_some(room,
                            [self = this->shared_from_this()](const error_code& ec, std::size_t n) {
                              self->OnRead(ec, n);
                            });
  }

  void OnRead(const error_code& ec, std::size_t n) {
    if (phase_ == Phase::kClosed) return;
    if (ec) {
      peer_done_ = true;
      return Close(false);
    }
    buffer_.Commit(n);
    if (phase_ == Phase::kHead) {
      Begin();
      return ParseHead();
    }
    if (phase_ == Phase::kBody) {
      body_arrived_ += n;
      return ReadChunked();
    }
  }

  void ParseHead() {
    const std::size_t used = reader_.ReadHead(buffer_.data());
    if (reader_.refusal().status != 0) {
      return Refuse(reader_.refusal().status, reader_.refusal().reason);
    }
    if (!reader_.head_done()) {
      if (buffer_.size() >= rules_->limits.max_head_bytes + kReadChunk) {
        return Refuse(431, "head too large");
      }
      return ReadMore();
    }
    buffer_.Consume(used);
    head_ = &reader_.head();
    body_too_large_ = reader_.too_large();
    const bool read_body = handler_->Head(*this);
    if (phase_ != Phase::kHead) return;  // answered already
    if (!read_body) return;              // it answers later, or resumes
    AfterHead();
  }

  // The head let the request go on: its body is read, if it has one.
  void AfterHead() {
    if (!head_->has_body() || body_too_large_) {
      body_unread_ = body_too_large_;
      return Handle();
    }
    AdmitBody();
  }

  // A body is read only once the budget holds its whole size (the limit
  // when chunked), first come first served.
  void AdmitBody() {
    const std::uint64_t bytes = head_->content_length.value_or(rules_->limits.max_body_bytes);
    if (settings_.bodies == nullptr) return StartBody();
    const std::uint64_t reservation = ++reservation_;
    std::weak_ptr<Session> weak = this->weak_from_this();
    asio::io_context* io = &loop_.io;
    ticket_ = settings_.bodies->Reserve(
        bytes,
        [weak, io, reservation](BodyTicket ticket) {
          // The grant comes on the thread that released the room.
          auto held = std::make_shared<BodyTicket>(std::move(ticket));
          asio::post(*io, [weak, held, reservation] {
            if (auto self = weak.lock()) self->OnGranted(reservation, std::move(*held));
          });
        },
        &budget_wait_, client_);
    if (ticket_.bytes() > 0) return StartBody();
    phase_ = Phase::kWaiting;
  }

  void OnGranted(std::uint64_t reservation, BodyTicket ticket) {
    // A reservation dropped meanwhile lets its ticket go here.
    if (phase_ != Phase::kWaiting || reservation != reservation_) return;
    ticket_ = std::move(ticket);
    StartBody();
  }

  void DropBodyWait() {
    if (phase_ != Phase::kWaiting) return;
    ++reservation_;
    (void)settings_.bodies->Cancel(budget_wait_);
  }

  void StartBody() {
    body_storage_ = std::make_shared<std::string>();
    if (head_->content_length) body_storage_->resize(*head_->content_length);
    if (!head_->expects_continue) return BeginBody();
    phase_ = Phase::kContinue;
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                        if (self->phase_ != Phase::kContinue) return;
                        if (ec) return self->Close(false);
                        self->wrote_any_ = true;
                        self->BeginBody();
                      });
  }

  // From here the body's bytes are counted against the slowest rate
  // allowed.
  void BeginBody() {
    phase_ = Phase::kBody;
    body_started_ = Clock::now();
    body_arrived_ = buffer_.size();
    if (rules_->min_body_rate > 0) {
      rate_check_ = body_started_ + rules_->min_rate_grace;
      SetDeadline(std::min(read_deadline_, rate_check_));
    }
    ReadBody();
  }

  // Whether the body has kept the slowest rate allowed so far.
  bool BodyKeepsPace(Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - body_started_).count();
    return static_cast<double>(body_arrived_) >=
           static_cast<double>(rules_->min_body_rate) * seconds;
  }

  void ReadBody() {
    if (head_->chunked) return ReadChunked();
    std::string& body = *body_storage_;
    const std::size_t from_buffer = std::min(buffer_.size(), body.size() - body_filled_);
    std::memcpy(body.data() + body_filled_, buffer_.data().data(), from_buffer);
    buffer_.Consume(from_buffer);
    body_filled_ += from_buffer;
    if (body_filled_ == body.size()) return Handle();
    // The read holds the body's buffer, in case the request is answered and
    // done with before the read ends.
    stream_.async_read_some(asio::buffer(body.data() + body_filled_, body.size() - body_filled_),
                            [self = this->shared_from_this(), held = body_storage_](
                                const error_code& ec, std::size_t n) {
                              if (self->phase_ != Phase::kBody) return;
                              if (ec) {
                                self->peer_done_ = true;
                                return self->Close(false);
                              }
                              self->body_filled_ += n;
                              self->body_arrived_ += n;
                              self->ReadBody();
                            });
  }

  void ReadChunked() {
    for (;;) {
      const std::size_t used = reader_.ReadChunks(buffer_.data(), body_storage_.get());
      buffer_.Consume(used);
      if (reader_.too_large()) {
        body_too_large_ = body_unread_ = true;
        return Handle();
      }
      if (reader_.refusal().status != 0) {
        return Refuse(reader_.refusal().status, reader_.refusal().reason);
      }
      if (reader_.body_done()) return Handle();
      if (used == 0) break;
    }
    if (buffer_.size() >= rules_->limits.max_head_bytes + kReadChunk) {
      return Refuse(400, "chunk header too long");
    }
    ReadMore();
  }

  // The request is whole (or its body over the limit, unread).
  void Handle() {
    phase_ = Phase::kHandling;
    if (body_storage_ && !body_too_large_) {
      body_ = *body_storage_;
      body_owner_ = body_storage_;
    }
    ClearDeadline();
    if (rules_->handler_timeout.count() > 0) {
      SetDeadline(Clock::now() + rules_->handler_timeout);
    }
    handler_->Request(*this);
  }

  // A request that does not parse: answered here, and the connection
  // closes after it.
  void Refuse(int status, std::string_view reason) {
    if (phase_ == Phase::kBody) {
      error_code ignored;
      LowestLayer().cancel(ignored);  // the read of the body ends here
    }
    handler_->Refused(status, reason);
    refused_ = true;
    HttpAnswer answer = JsonErrorAnswer(status, ReasonPhrase(status), false);
    answer.close_connection = true;
    Write(std::move(answer));
  }

  // ---- Writing ----

  void Write(HttpAnswer answer) {
    if (phase_ == Phase::kClosed || phase_ == Phase::kLingering || phase_ == Phase::kWriting) {
      return;  // too late: the connection went, or was answered already
    }
    DropBodyWait();
    const bool unread =
        body_unread_ || (head_ != nullptr && head_->has_body() && phase_ != Phase::kHandling);
    answer_ = std::move(answer);
    close_after_ =
        refused_ || unread || answer_.close_connection || head_ == nullptr || !head_->keep_alive;
    phase_ = Phase::kWriting;
    SetDeadline(Clock::now() + rules_->write_timeout);
    head_text_.clear();
    AppendHead(answer_, close_after_, head_ != nullptr && head_->version == 10, &head_text_);
    wrote_any_ = true;
    if (answer_.send_content && answer_.file.is_valid()) {
      ++loop_.descriptors;  // the file counts with the connections while it is sent
      file_counted_ = true;
      file_at_ = answer_.file_offset;
      file_left_ = answer_.content_length;
      asio::async_write(stream_, asio::buffer(head_text_),
                        [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                          if (ec) return self->OnWritten(ec);
                          self->SendFile();
                        });
      return;
    }
    const std::array<asio::const_buffer, 2> buffers = {
        asio::buffer(head_text_),
        answer_.send_content ? asio::buffer(answer_.body) : asio::const_buffer()};
    asio::async_write(stream_, buffers,
                      [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                        self->OnWritten(ec);
                      });
  }

  // The rest of the answer from its file: by sendfile on a plain socket
  // where the system has it, else read and written a piece at a time.
  void SendFile() {
    if (phase_ == Phase::kClosed) return OnWritten(asio::error::operation_aborted);
    if constexpr (!kTls) {
      if (platform::kHasSendFile) {
        error_code ec;
        stream_.native_non_blocking(true, ec);
        if (ec) return OnWritten(ec);
        while (file_left_ > 0) {
          bool would_block = false;
          const std::ptrdiff_t n = platform::SendFileSome(
              static_cast<std::intptr_t>(stream_.native_handle()), answer_.file, file_at_,
              static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, 1u << 30)),
              &would_block);
          if (n > 0) {
            file_at_ += static_cast<std::uint64_t>(n);
            file_left_ -= static_cast<std::uint64_t>(n);
            continue;
          }
          if (!would_block) return OnWritten(asio::error::broken_pipe);  // or the file shrank
          stream_.async_wait(tcp::socket::wait_write,
                             [self = this->shared_from_this()](const error_code& wait) {
                               if (wait) return self->OnWritten(wait);
                               self->SendFile();
                             });
          return;
        }
        return OnWritten({});
      }
    }
    if (file_left_ == 0) return OnWritten({});
    if (!file_piece_) file_piece_ = std::make_unique<char[]>(kFileChunk);
    const std::ptrdiff_t n = platform::ReadFileAt(
        answer_.file, file_at_, file_piece_.get(),
        static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, kFileChunk)));
    if (n <= 0) return OnWritten(asio::error::broken_pipe);  // the file shrank or failed
    asio::async_write(stream_, asio::buffer(file_piece_.get(), static_cast<std::size_t>(n)),
                      [self = this->shared_from_this()](const error_code& ec, std::size_t sent) {
                        if (ec) return self->OnWritten(ec);
                        self->file_at_ += sent;
                        self->file_left_ -= sent;
                        self->SendFile();
                      });
  }

  void OnWritten(const error_code& ec) {
    if (file_counted_) {
      file_counted_ = false;
      loop_.Release(1);
    }
    if (!refused_) handler_->Written(!ec && phase_ == Phase::kWriting);
    // Taken out whole: a string that is assigned a short one keeps its
    // room, and a kept connection would hold its last answer's bytes.
    GiveBodyBuffer(std::exchange(answer_.body, std::string()));
    answer_ = HttpAnswer();  // its file and hold go
    ticket_.Release();
    body_ = {};
    body_owner_ = nullptr;
    body_storage_.reset();
    if (phase_ != Phase::kWriting) return;  // closed meanwhile
    if (ec) return Close(false);
    if (close_after_) return Close(true);
    NextRequest();
  }

  // ---- Time limits ----

  void SetDeadline(Clock::time_point at) {
    deadline_ = at;
    if (timer_armed_ && armed_at_ <= at) return;  // fires first, and is set anew then
    Arm(at);
  }
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }

  void Arm(Clock::time_point at) {
    armed_at_ = at;
    timer_armed_ = true;
    timer_.expires_at(at);
    timer_.async_wait([self = this->shared_from_this(), generation = ++timer_generation_](
                          const error_code&) { self->OnTimer(generation); });
  }

  void OnTimer(std::uint64_t generation) {
    if (generation != timer_generation_) return;  // set anew since
    timer_armed_ = false;
    if (phase_ == Phase::kClosed || deadline_ == Clock::time_point::max()) return;
    const Clock::time_point now = Clock::now();
    if (now < deadline_) return Arm(deadline_);
    if (phase_ == Phase::kLingering) return EndLinger();
    if (phase_ == Phase::kBody && rules_->min_body_rate > 0 && now < read_deadline_) {
      if (!BodyKeepsPace(now)) return Refuse(408, "body too slow");
      rate_check_ = now + std::chrono::seconds(1);
      deadline_ = std::min(read_deadline_, rate_check_);
      return Arm(deadline_);
    }
    // A request that did not arrive in time, a handler or a client that
    // took too long: the connection goes without a word.
    Close(false);
  }

  // ---- Closing ----

  // With `linger`, after an answer: what the client still sends is read and
  // dropped for a while, so that it reads the answer instead of a reset.
  void Close(bool linger) {
    if (phase_ == Phase::kClosed || phase_ == Phase::kLingering) return;
    DropBodyWait();
    ticket_.Release();
    handler_->Closed();
    loop_.Release(1);
    error_code ignored;
    if (linger && wrote_any_ && !peer_done_ && TakeLingerSlot()) {
      phase_ = Phase::kLingering;
      linger_end_ = Clock::now() + settings_.linger_total;
      loop_.lingering_closes.emplace(this, [weak = this->weak_from_this()] {
        if (auto self = weak.lock()) self->EndLinger();
      });
      if constexpr (kTls) {
        // TLS's own close first; the client's answer to it, or the
        // deadline, ends the connection.
        SetDeadline(std::min(linger_end_, Clock::now() + settings_.linger_idle));
        stream_.async_shutdown(
            [self = this->shared_from_this()](const error_code&) { self->EndLinger(); });
        return;
      } else {
        stream_.shutdown(tcp::socket::shutdown_send, ignored);
        if (!ignored) return Linger();
        EndLinger();
        return;
      }
    }
    phase_ = Phase::kClosed;
    ClearDeadline();
    timer_.cancel();
    ++timer_generation_;
    LowestLayer().shutdown(tcp::socket::shutdown_both, ignored);
    LowestLayer().close(ignored);
  }

  bool TakeLingerSlot() {
    std::size_t now = loop_.lingering.load(std::memory_order_relaxed);
    while (now < settings_.max_lingering) {
      if (loop_.lingering.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  void Linger() {
    SetDeadline(std::min(linger_end_, Clock::now() + settings_.linger_idle));
    buffer_.Consume(buffer_.size());
    stream_.async_read_some(buffer_.Prepare(kReadChunk),
                            [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                              if (self->phase_ != Phase::kLingering) return;
                              if (ec) return self->EndLinger();
                              self->Linger();
                            });
  }

  void EndLinger() {
    if (phase_ != Phase::kLingering) return;
    phase_ = Phase::kClosed;
    loop_.lingering.fetch_sub(1, std::memory_order_relaxed);
    loop_.lingering_closes.erase(this);
    ClearDeadline();
    timer_.cancel();
    ++timer_generation_;
    error_code ignored;
    LowestLayer().close(ignored);
  }

  EventLoop& loop_;
  const ServerSettings& settings_;
  const std::shared_ptr<const ConnectionRules> rules_;  // as when it was accepted
  std::shared_ptr<const TlsContext> tls_;  // before the stream, which uses it
  Stream stream_;
  std::string address_;
  std::unique_ptr<ConnectionHandler> handler_;
  RequestReader reader_;
  ReadBuffer buffer_;
  Phase phase_ = Phase::kHead;

  bool began_ = false;
  bool body_unread_ = false;
  bool refused_ = false;
  bool close_after_ = false;
  bool wrote_any_ = false;
  bool peer_done_ = false;

  std::shared_ptr<std::string> body_storage_;
  std::size_t body_filled_ = 0;
  Clock::time_point read_deadline_;  // the request's whole time to arrive
  Clock::time_point body_started_;
  std::uint64_t body_arrived_ = 0;
  Clock::time_point rate_check_;
  BodyTicket ticket_;
  std::uint64_t reservation_ = 0;  // counts reservations, so that a stale grant is known
  std::uint64_t budget_wait_ = 0;  // the budget's id of the one waiting

  HttpAnswer answer_;
  std::string head_text_;
  bool file_counted_ = false;
  std::uint64_t file_at_ = 0;
  std::uint64_t file_left_ = 0;
  std::unique_ptr<char[]> file_piece_;

  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_at_;
  bool timer_armed_ = false;
  std::uint64_t timer_generation_ = 0;
  Clock::time_point linger_end_;
};

}  // namespace

void StartSession(EventLoop& loop, tcp::socket socket) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) {
    loop.Release(1);  // gone before it was served
    return;
  }
  socket.set_option(tcp::no_delay(true), ec);
  if (loop.settings.tls != nullptr) {
    std::shared_ptr<const TlsContext> tls = loop.settings.tls->Current();
    using TlsStream = asio::ssl::stream<tcp::socket>;
    TlsStream stream(std::move(socket), tls->impl().context);
    std::make_shared<Session<TlsStream>>(loop, std::move(stream), std::move(tls),
                                         peer.address().to_string(), peer.port())
        ->Start();
    return;
  }
  std::make_shared<Session<tcp::socket>>(loop, std::move(socket), nullptr,
                                         peer.address().to_string(), peer.port())
      ->Start();
}

}  // namespace studio_host
