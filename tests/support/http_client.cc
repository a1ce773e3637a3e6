/*
 * Talks HTTP/1.1 to a loopback server over blocking sockets, in three ways. Http sends one request
 * per connection and takes the end of the stream as the end of the answer. ConnectLoopback,
 * SendRaw and ReadUntilClosed work on a descriptor the caller owns, and RawExchange chains them.
 * KeepAliveConnection reuses one socket, so it cuts answers apart by Content-Length and keeps
 * surplus bytes in buffer_ for the next one. The form builders share one boundary, which has to
 * agree between body and Content-Type.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "studio/json/reader.h"

namespace studio_test {
namespace {

// Taking each byte as unsigned char matters: std::tolower is undefined for negative values, which
// a plain char above 127 may be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

studio::json::Value HttpResponse::json() const {
  auto value = studio::json::Parse(body);
  if (!value.ok())
    throw std::runtime_error("response is not JSON: " + value.message() + ": " + body);
  return std::move(value).value();
}

// The lookup is exact against keys that Http has lowercased, so a name with capitals finds
// nothing. A missing header and an empty one both give "".
std::string HttpResponse::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

HttpResponse Http(int port, const std::string& method, const std::string& target,
                  const Headers& headers, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // "Connection: close" is what lets the receive loop below end: it reads until the server closes.
  std::string request = method + " " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    request += name + ": " + value + "\r\n";
    // A caller that passes its own length or transfer encoding suppresses the generated
    // Content-Length, so a test can choose the framing itself.
    has_length =
        has_length || Lower(name) == "content-length" || Lower(name) == "transfer-encoding";
  }
  // A POST without a body still announces "Content-Length: 0"; other methods without a body send
  // no length.
  if (!has_length && (!body.empty() || method == "POST")) {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  // The descriptor is a bare int with no owner, so it has to be closed before the exception
  // travels on.
  try {
    SendAll(fd, request);
  } catch (...) {
    ::close(fd);
    throw;
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    // End of stream and a receive error both stop here; whatever arrived is then parsed.
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);

  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) throw std::runtime_error("incomplete response: " + raw);
  HttpResponse response;
  std::size_t line_end = raw.find("\r\n");
  const std::string status_line = raw.substr(0, line_end);
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give 404.
  response.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  std::size_t pos = line_end + 2;
  // The last header line ends at head_end itself, which moves pos to head_end + 2 and stops the
  // loop. An answer without headers starts there and skips it.
  while (pos < head_end) {
    line_end = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, line_end - pos);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    // For a blank value the search gives npos, and erasing that many characters leaves it empty.
    value.erase(0, value.find_first_not_of(' '));
    // When a header repeats, the last value replaces the earlier ones.
    response.headers[Lower(line.substr(0, colon))] = value;
    pos = line_end + 2;
  }
  response.body = raw.substr(head_end + 4);
  return response;
}

// The caller owns the returned descriptor and must close it; on failure it is closed here before
// the throw.
int ConnectLoopback(int port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    // The port stays 0, so the system picks a free source port and only the address is fixed.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (fd < 0 || ::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error(std::string("cannot bind to ") + from);
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

// Reports failure by its result where SendAll throws. Empty input returns true without touching
// the socket.
bool SendRaw(int fd, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ReadUntilClosed(int fd, Clock::time_point deadline) {
  std::string raw;
  char buf[65536];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again while the peer is
    // silent. A closed connection also counts as readable, and recv then returns 0.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  return raw;
}

std::string RawExchange(int port, std::string_view request) {
  const int fd = ConnectLoopback(port);
  // The result is not looked at: a host may answer and close before taking the whole request, and
  // that answer is still read.
  SendRaw(fd, request);
  std::string answer = ReadUntilClosed(fd, Clock::now() + std::chrono::seconds(20));
  ::close(fd);
  return answer;
}

int KeepAliveConnection::Request(const std::string& method, const std::string& target,
                                 const std::string& content_type, const std::string& body,
                                 std::string* answer, bool split) {
  std::string head =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  if (method == "POST") head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  // The first try may meet a connection the host has closed since the last request, so a second
  // follows on a new one. The host can thus receive the same request twice, and two failed
  // exchanges add 2 to reopened_.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !Open()) return 0;
    const int status = Exchange(head, body, split, answer);
    if (status != 0) return status;
    Close();  // closed under us: once more on a fresh connection
    ++reopened_;
  }
  return 0;
}

bool KeepAliveConnection::Open() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Close();
    return false;
  }
  // Bytes left from the old connection would otherwise be read as the start of the next answer.
  buffer_.clear();
  return true;
}

// Can be called repeatedly: -1 marks the connection as closed, and Request opens a new one when it
// sees that.
void KeepAliveConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool KeepAliveConnection::Fill() {
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool KeepAliveConnection::Send(const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Returns 0 for any failed send or receive, which Request takes as the sign to reconnect.
int KeepAliveConnection::Exchange(const std::string& head, const std::string& body, bool split,
                                  std::string* answer) {
  if (split) {
    if (!Send(head) || !Send(body)) return 0;
  } else if (!Send(head + body)) {
    return 0;
  }
  std::size_t head_end;
  // The buffer is searched before receiving, since an earlier Fill may already have brought this
  // head; receiving first could block.
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return 0;
  }
  const std::string response_head = buffer_.substr(0, head_end);
  // Matches this spelling only, and 16 is its length including the space. Without the header the
  // body counts as empty.
  const std::size_t length_at = response_head.find("Content-Length: ");
  const std::size_t length =
      length_at == std::string::npos ? 0 : std::stoul(response_head.substr(length_at + 16));
  // With head_end 100 and length 20, the answer is complete at 124 bytes, 4 of them the blank
  // line.
  while (buffer_.size() < head_end + 4 + length) {
    if (!Fill()) return 0;
  }
  *answer = buffer_.substr(head_end + 4, length);
  // Removes exactly one answer, so the next exchange starts at a status line.
  buffer_.erase(0, head_end + 4 + length);
  return std::stoi(response_head.substr(response_head.find(' ') + 1, 3));
}

std::string MultipartBody(const std::vector<FormPart>& parts) {
  std::string body;
  for (const FormPart& part : parts) {
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) {
      body += "; filename=\"" + *part.filename + "\"\r\nContent-Type: application/octet-stream";
    }
    // The line break after the content belongs to the next delimiter, so it does not become part
    // of the content.
    body += "\r\n\r\n" + part.content + "\r\n";
  }
  // The trailing "--" marks the end of the form; an empty list gives this line alone.
  body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

std::string UrlEncodedBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto append = [](std::string* out, const std::string& text) {
    // The unsigned type keeps c >> 4 within 0 to 15 as an index into kHex. Byte 0xE9 becomes
    // "%E9", and a space becomes "%20", not "+".
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out->push_back(static_cast<char>(c));
      } else {
        out->push_back('%');
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      }
    }
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    // Once a field is written the body holds at least its "=", so even a field with empty name and
    // value is followed by a separator.
    if (!body.empty()) body.push_back('&');
    append(&body, name);
    body.push_back('=');
    append(&body, value);
  }
  return body;
}

std::string MultipartContentType() {
  return std::string("multipart/form-data; boundary=") + kBoundary;
}

HttpResponse PostMultipart(int port, const std::string& target,
                           const std::vector<FormPart>& parts) {
  return Http(port, "POST", target, {{"Content-Type", MultipartContentType()}},
              MultipartBody(parts));
}

}  // namespace studio_test
