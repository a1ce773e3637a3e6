/*
 * Turns the host's options into the user set and settings that AccessControl is built from.
 * LoadUsers checks the combination of options first and loads the files last, so a refused
 * combination is reported without reading them.
 */
#include "host/auth/access_setup.h"

namespace studio_host {

PasswordTransport PasswordTransportOf(const Options& options) {
  return {!options.tls_cert.empty(), !options.trusted_proxies.empty()};
}

studio::Result<std::shared_ptr<const UserSet>> LoadUsers(const Options& options,
                                                         PasswordTransport transport) {
  const bool has_users = !options.writers_file.empty() || !options.readers_file.empty();
  // A null set stands for no users at all. The realm is not checked then, as no challenge will be
  // sent.
  if (!has_users) return std::shared_ptr<const UserSet>();
  if (studio::Status realm = CheckRealm(options.realm); !realm.ok()) return realm;
  if (options.writers_file.empty() && !options.read_only) {
    return studio::Status::InvalidArgument(
        "--readers without --writers leaves nobody who may write: add --writers, or "
        "--read-only to mean it");
  }
  // Either a certificate or a trusted proxy in `transport` is enough here.
  if (studio::Status safe =
          CheckPasswordsTravelSafely(options.host, has_users, transport.tls,
                                     transport.trusted_proxy, options.allow_plain_auth);
      !safe.ok()) {
    return safe;
  }
  return UserSet::Load(options.writers_file, options.readers_file);
}

AccessSettings AccessSettingsOf(const Options& options) {
  return {.read_only = options.read_only, .realm = options.realm};
}

}  // namespace studio_host
