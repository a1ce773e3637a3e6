// Who may do what: decides from a request's head whether it is served,
// before any of its body is read. With no users files everyone may read
// and write. With a writers file, writes need an editor and reads are open;
// with a readers file too, every read needs a reader or an editor
// (UserSet::private_reads). Probes
// (/healthz, /readyz) and CORS preflights are always open, and --read-only
// refuses every write whoever asks.
//
// Answers: 401 {"error": "Unauthorized"} with a Basic challenge for no or
// wrong credentials, 403 {"error": "Forbidden"} for a reader writing, 429
// {"error": "Too Many Requests"} with Retry-After for a client that failed
// too often (failure_limiter.h).

#ifndef STUDIO_HOST_AUTH_ACCESS_CONTROL_H_
#define STUDIO_HOST_AUTH_ACCESS_CONTROL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/auth/failure_limiter.h"
#include "host/auth/user_set.h"
#include "studio/status.h"

namespace studio_host {

// What a request asks for, by its method and path.
enum class RouteClass {
  kOpen,     // /healthz, /readyz and CORS preflights: anyone, always
  kSession,  // GET /session: anyone; tells who is signed in
  kSignIn,   // GET /session?sign-in: challenges until someone signs in
  kRead,     // the module's reads, /static/, the page, /metrics, unknown paths
  kWrite,    // the module's writes
};

struct AccessSettings {
  bool read_only = false;  // --read-only
  std::string realm = "studio-host";
};

struct AccessRequest {
  RouteClass route = RouteClass::kRead;
  std::string_view authorization = {};  // the field's value; empty without one
  std::string_view client = {};         // ClientKey() of the client's address
  // Whether a password sent with it was seen by nobody on the way: it came
  // over TLS, through a trusted proxy that took it over https, or from
  // loopback (or plain text was allowed). Credentials that were not are
  // refused unchecked, and none are asked for.
  bool secure = true;
};

struct AccessDecision {
  int status = 0;                       // 0: serve it; else 401, 403 or 429
  std::optional<SignedIn> who;          // the user signed in, also when refused a write
  bool may_write = false;               // whether `who` (or anyone, when nobody) may write
  std::chrono::seconds retry_after{0};  // with 429
};

class AccessControl {
 public:
  using Clock = std::chrono::steady_clock;

  // `users` null: no users files. `on_failure` is called at each failed
  // attempt to sign in (the metrics count them).
  AccessControl(AccessSettings settings, std::shared_ptr<const UserSet> users,
                std::function<void()> on_failure = {});

  // The decision, checking a hash when the credentials are not in the cache.
  [[nodiscard]] AccessDecision Decide(const AccessRequest& request, Clock::time_point now);
  // The decision when it needs no hash check (which takes milliseconds);
  // nullopt when it does, for the caller to call Decide where blocking is
  // fine.
  [[nodiscard]] std::optional<AccessDecision> DecideQuickly(const AccessRequest& request,
                                                            Clock::time_point now);

  // Serves from `users` from now on (a reload); the credentials checked
  // with the old set are forgotten.
  void Replace(std::shared_ptr<const UserSet> users);

  [[nodiscard]] const AccessSettings& settings() const { return settings_; }
  // Whether everyone may read and write now (no users, not read-only), so
  // that a request needs no decision.
  [[nodiscard]] bool open() const { return open_.load(std::memory_order_relaxed); }

 private:
  // The decision up to the hash check: set when it is made, else `users`
  // is set to the set to check with.
  std::optional<AccessDecision> Precheck(const AccessRequest& request, Clock::time_point now,
                                         std::shared_ptr<const UserSet>* users);
  [[nodiscard]] AccessDecision Allowed(const AccessRequest& request, const SignedIn& who) const;

  const AccessSettings settings_;
  // Under a lock of its own rather than in a std::atomic<std::shared_ptr>,
  // whose lock bit the thread sanitizer does not see: a reload raced every
  // request it met there. Held for a pointer's copy.
  mutable std::mutex users_mutex_;
  std::shared_ptr<const UserSet> users_;
  std::atomic<bool> open_;
  FailureLimiter limiter_;
  const std::function<void()> on_failure_;
};

// The messages of the refusals: "Unauthorized", "Forbidden", "Too Many
// Requests".
[[nodiscard]] std::string_view RefusalMessage(int status);

// The WWW-Authenticate value of a 401: Basic realm="<realm>", charset="UTF-8".
[[nodiscard]] std::string BasicChallenge(std::string_view realm);

// Fails when `realm` is empty or holds a control character, a quote or a
// backslash.
[[nodiscard]] studio::Status CheckRealm(std::string_view realm);

// Fails, with one line saying why, when users files are given for a host
// that listens beyond loopback with neither TLS nor a trusted proxy to
// take the passwords over https, unless plain text is allowed.
[[nodiscard]] studio::Status CheckPasswordsTravelSafely(std::string_view listen_address,
                                                        bool has_users, bool has_tls,
                                                        bool has_trusted_proxy, bool allow_plain);

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_ACCESS_CONTROL_H_
