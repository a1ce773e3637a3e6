// Request ids: the handle by which an answer, its access-log line and the
// host's own error lines about it are matched.

#ifndef STUDIO_HOST_OPS_REQUEST_ID_H_
#define STUDIO_HOST_OPS_REQUEST_ID_H_

#include <string>
#include <string_view>

namespace studio_host {

inline constexpr char kRequestIdHeader[] = "X-Request-Id";
inline constexpr std::size_t kMaxRequestIdLength = 128;

// True for 1 to kMaxRequestIdLength visible ASCII characters (no space, no
// control), which a log line and an answer header can carry as they are.
[[nodiscard]] bool IsUsableRequestId(std::string_view id);

// The id of a request: the client's (a proxy's) X-Request-Id when usable,
// else a new one of 32 hexadecimal digits from 128 random bits.
[[nodiscard]] std::string RequestIdFor(std::string_view incoming);
// The same, in `*id`, whose room is kept.
void AssignRequestId(std::string_view incoming, std::string* id);

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_REQUEST_ID_H_
