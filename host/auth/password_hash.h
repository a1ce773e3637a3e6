// Password hashes in the form crypt(3) writes them, checked with the
// system's crypt_rn (libxcrypt). Only salted hashes that are slow to guess
// are taken: bcrypt ($2y$ and $2b$, as htpasswd -B writes them), yescrypt
// ($y$) and SHA-512 crypt ($6$).

#ifndef STUDIO_HOST_AUTH_PASSWORD_HASH_H_
#define STUDIO_HOST_AUTH_PASSWORD_HASH_H_

#include <string>
#include <string_view>

namespace studio_host {

// Empty when `hash` is a well-formed hash of a form taken; otherwise why
// not, naming its form when it is a known one. Never quotes the hash, which
// may be a password in plain text.
[[nodiscard]] std::string WhyHashNotTaken(std::string_view hash);

// True when `password` hashes to `hash`, a hash WhyHashNotTaken takes. The
// cost is that of the hash whatever the password: a password holding a NUL
// byte (which no hash can match) is hashed too, and then refused.
[[nodiscard]] bool PasswordMatches(std::string_view password, const std::string& hash);

// What sets the cost of checking `hash`: its form and parameters, without
// salt and digest ("$2y$05$", "$y$j9T$", "$6$rounds=9000$" or "$6$").
[[nodiscard]] std::string_view HashCost(std::string_view hash);

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_PASSWORD_HASH_H_
