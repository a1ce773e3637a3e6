/*
 * Decides requests in two stages, the cheap one first. Precheck settles whatever needs no password
 * hash: open routes, read-only refusals, an absent user set, blocked clients, missing credentials
 * and cached ones. Decide goes on from there, parsing the credentials, checking them against the
 * set Precheck handed back, and telling the failure limiter or the set's cache how it went.
 * DecideQuickly stops after the first stage. The current user set is shared between threads and
 * swapped by Replace, so each decision works on its own copy of the pointer.
 */
#include "host/auth/access_control.h"

#include <utility>

#include "host/auth/basic_credentials.h"
#include "host/auth/credential_cache.h"
#include "host/routing/origin_policy.h"

namespace studio_host {
namespace {

AccessDecision Refused(int status) {
  AccessDecision decision;
  decision.status = status;
  return decision;
}

}  // namespace

// `users` is copied rather than moved because open_ still tests it afterwards.
AccessControl::AccessControl(AccessSettings settings, std::shared_ptr<const UserSet> users,
                             std::function<void()> on_failure)
    : settings_(std::move(settings)),
      users_(users),
      open_(users == nullptr && !settings_.read_only),
      on_failure_(std::move(on_failure)) {}

void AccessControl::Replace(std::shared_ptr<const UserSet> users) {
  // Worked out before the swap, since afterwards `users` holds the old set.
  const bool open = users == nullptr && !settings_.read_only;
  {
    std::lock_guard<std::mutex> lock(users_mutex_);
    // Decisions already under way keep the old set alive through their own pointer. Its cache goes
    // with it, so nothing verified against the old set answers for the new one.
    users.swap(users_);
  }
  open_.store(open, std::memory_order_relaxed);
  // The old set goes here, outside the lock.
}

AccessDecision AccessControl::Allowed(const AccessRequest& request, const SignedIn& who) const {
  const bool writer = who.role == Role::kWriter;
  AccessDecision decision;
  decision.who = who;  // a reader refused a write is named in the log too
  if (request.route == RouteClass::kWrite && !writer) {
    decision.status = 403;
    return decision;
  }
  // Filled in for reads as well, so a writer who reads under read-only is served with may_write
  // false.
  decision.may_write = writer && !settings_.read_only;
  return decision;
}

std::optional<AccessDecision> AccessControl::Precheck(const AccessRequest& request,
                                                      Clock::time_point now,
                                                      std::shared_ptr<const UserSet>* users) {
  // Comes before the user set and the limiter are looked at, so a blocked client still gets an
  // answer here. may_write stays false.
  if (request.route == RouteClass::kOpen) return AccessDecision();
  if (settings_.read_only && request.route == RouteClass::kWrite) return Refused(403);
  {
    std::lock_guard<std::mutex> lock(users_mutex_);
    *users = users_;
  }
  if (*users == nullptr) {
    AccessDecision decision;
    decision.may_write = !settings_.read_only;
    return decision;
  }
  // Stands before the cache lookup, so a blocked client gets 429 even with credentials that are
  // right, and also when it sends none.
  if (const auto wait = limiter_.BlockedFor(request.client, now); wait.count() > 0) {
    AccessDecision decision = Refused(429);
    decision.retry_after = wait;
    return decision;
  }
  if (request.authorization.empty()) {
    // Without credentials a kSession request is served, and so is a read unless the set has
    // private reads. The result then names nobody and may not write.
    const bool needs_user = request.route == RouteClass::kWrite ||
                            request.route == RouteClass::kSignIn ||
                            (request.route == RouteClass::kRead && (*users)->private_reads());
    if (!needs_user) return AccessDecision();
    // A 401 would invite the client to send a password, so over an insecure connection the answer
    // is 403 instead.
    return Refused(request.secure ? 401 : 403);
  }
  if (!request.secure) return Refused(403);
  if (const auto who = (*users)->cache().Find(request.authorization, now)) {
    return Allowed(request, *who);
  }
  // Only the hash check is left; `users` now holds the set to run it with.
  return std::nullopt;
}

std::optional<AccessDecision> AccessControl::DecideQuickly(const AccessRequest& request,
                                                           Clock::time_point now) {
  std::shared_ptr<const UserSet> users;
  return Precheck(request, now, &users);
}

AccessDecision AccessControl::Decide(const AccessRequest& request, Clock::time_point now) {
  std::shared_ptr<const UserSet> users;
  if (auto decided = Precheck(request, now, &users)) return *std::move(decided);
  const auto credentials = ParseBasicAuthorization(request.authorization);
  // Credentials that cannot be parsed take the same path as a wrong password: they count as a
  // failure and get 401.
  const std::optional<Role> role =
      credentials ? users->Check(credentials->user, credentials->password) : std::nullopt;
  if (!role) {
    limiter_.Fail(request.client, now);
    if (on_failure_) on_failure_();
    return Refused(401);
  }
  const SignedIn who{credentials->user, *role};
  // Goes into the cache of the set that did the check, even if Replace has put another in its
  // place meanwhile. A refused write is remembered too, because the credentials themselves were
  // good.
  users->cache().Remember(request.authorization, who, now);
  return Allowed(request, who);
}

std::string_view RefusalMessage(int status) {
  switch (status) {
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 429:
      return "Too Many Requests";
    default:
      return "";
  }
}

std::string BasicChallenge(std::string_view realm) {
  return "Basic realm=\"" + std::string(realm) + "\", charset=\"UTF-8\"";
}

studio::Status CheckRealm(std::string_view realm) {
  if (realm.empty()) return studio::Status::InvalidArgument("--realm must not be empty");
  for (char c : realm) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from turning negative where char is
    // signed and being taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    // BasicChallenge puts the realm between quotes without escaping it, so a quote or backslash
    // would change how the header is read.
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
      return studio::Status::InvalidArgument(
          "--realm must hold no control character, quote or backslash");
    }
  }
  return studio::Status();
}

studio::Status CheckPasswordsTravelSafely(std::string_view listen_address, bool has_users,
                                          bool has_tls, bool has_trusted_proxy, bool allow_plain) {
  if (!has_users || has_tls || has_trusted_proxy || allow_plain ||
      IsLoopbackAddress(listen_address)) {
    return studio::Status();
  }
  return studio::Status::InvalidArgument(
      "--writers and --readers on " + std::string(listen_address) +
      ", beyond loopback, need --tls-cert or a --trusted-proxy that takes them over https, "
      "lest passwords cross the network in plain text (--allow-plain-auth: allow that anyway)");
}

}  // namespace studio_host
