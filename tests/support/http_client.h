// A small blocking HTTP/1.1 client for end-to-end tests, and form bodies.

#ifndef STUDIO_TESTS_SUPPORT_HTTP_CLIENT_H_
#define STUDIO_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/json/value.h"

namespace studio_test {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  studio::json::Value json() const;  // the body parsed; throws on bad JSON
  std::string header(const std::string& lower_name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends one request on a new connection to 127.0.0.1:port (with "Host:
// 127.0.0.1:port") and reads the whole answer. Throws when the connection
// fails.
HttpResponse Http(int port, const std::string& method, const std::string& target,
                  const Headers& headers = {}, const std::string& body = "");

// Raw exchanges, for what a well-behaved client would not send.
using Clock = std::chrono::steady_clock;

// A new connection to 127.0.0.1:port, from the loopback address `from`
// (another client, 127.0.0.2 say) when given; throws when it fails.
int ConnectLoopback(int port, const char* from = nullptr);
// Sends all of `bytes`; false when the peer closed or reset first.
bool SendRaw(int fd, std::string_view bytes);
// Everything the peer sends until it closes, or until `deadline`.
std::string ReadUntilClosed(int fd, Clock::time_point deadline);
// Sends `request` whole on a new connection, then reads until the host
// closes it (at most 20 seconds).
std::string RawExchange(int port, std::string_view request);

// One keep-alive connection to 127.0.0.1:port, opened on first use and
// opened again when the host has closed it.
class KeepAliveConnection {
 public:
  explicit KeepAliveConnection(int port) : port_(port) {}
  ~KeepAliveConnection() { Close(); }
  KeepAliveConnection(const KeepAliveConnection&) = delete;
  KeepAliveConnection& operator=(const KeepAliveConnection&) = delete;

  // Sends one request and reads its answer into `answer`; returns the
  // status, or 0 when the connection failed even when opened anew. With
  // `split`, the head and the body go out in two writes, as many clients
  // send them.
  int Request(const std::string& method, const std::string& target, const std::string& content_type,
              const std::string& body, std::string* answer, bool split = false);

  // How often the host closed the connection under a request.
  int reopened() const { return reopened_; }

 private:
  bool Open();
  void Close();
  bool Fill();
  bool Send(const std::string& bytes);
  int Exchange(const std::string& head, const std::string& body, bool split, std::string* answer);

  int port_;
  int fd_ = -1;
  int reopened_ = 0;
  std::string buffer_;
};

// One part of a multipart/form-data body: a plain field, or a file when
// `filename` is set.
struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename = std::nullopt;
};

inline constexpr char kBoundary[] = "----studio-test-boundary-7MA4YWxkTrZu0gW";

// The body and the Content-Type header value of a multipart form.
std::string MultipartBody(const std::vector<FormPart>& parts);
std::string MultipartContentType();

// An application/x-www-form-urlencoded body of `fields`, in order.
std::string UrlEncodedBody(const std::vector<std::pair<std::string, std::string>>& fields);

// POSTs a multipart form.
HttpResponse PostMultipart(int port, const std::string& target, const std::vector<FormPart>& parts);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_HTTP_CLIENT_H_
