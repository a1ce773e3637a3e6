// Users files: one `name:hash` line per user, as htpasswd writes them.
// Blank lines and lines whose first character other than a space or tab
// is `#` are skipped; a line may end in CR LF. Every hash must be one that
// password_hash.h takes.

#ifndef STUDIO_HOST_AUTH_USERS_FILE_H_
#define STUDIO_HOST_AUTH_USERS_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "studio/status.h"

namespace studio_host {

struct UserLine {
  std::string name;
  std::string hash;
  int line = 0;
};

// The users of `text`. An error names `label` (the file) and the line:
// "users.txt:3: ...", and never quotes a hash.
[[nodiscard]] studio::Result<std::vector<UserLine>> ParseUsersFile(std::string_view text,
                                                                   std::string_view label);

// Reads and parses the file at `path` (UTF-8), named by `path` in errors.
[[nodiscard]] studio::Result<std::vector<UserLine>> ReadUsersFile(const std::string& path);

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_USERS_FILE_H_
