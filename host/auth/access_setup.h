// Who may read and write as the settings say: their users files read, and
// the settings a start refuses told apart from those it takes.

#ifndef STUDIO_HOST_AUTH_ACCESS_SETUP_H_
#define STUDIO_HOST_AUTH_ACCESS_SETUP_H_

#include <memory>

#include "host/auth/access_control.h"
#include "host/auth/user_set.h"
#include "host/config/options.h"
#include "studio/status.h"

namespace studio_host {

// How passwords reach the host beyond loopback: over its own TLS, or
// through a trusted proxy that takes them over https.
struct PasswordTransport {
  bool tls = false;
  bool trusted_proxy = false;
};

// How the settings let passwords reach the host.
[[nodiscard]] PasswordTransport PasswordTransportOf(const Options& options);

// The users of the settings' files, null when none is given; or why the
// host cannot serve them: a users file that cannot be read or holds a line
// it refuses, --readers without --writers or --read-only (nobody could
// write), a --realm that cannot be sent, or passwords that would cross the
// network in plain text.
[[nodiscard]] studio::Result<std::shared_ptr<const UserSet>> LoadUsers(const Options& options,
                                                                       PasswordTransport transport);

[[nodiscard]] AccessSettings AccessSettingsOf(const Options& options);

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_ACCESS_SETUP_H_
