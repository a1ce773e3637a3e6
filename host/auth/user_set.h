// The users of the host: editors (--writers), who may read and write, and
// readers (--readers), who may read. Read from their files at start-up and
// anew at each reload, which makes a new set (with an empty cache of
// checked credentials) and leaves the old one to the requests still using
// it.

#ifndef STUDIO_HOST_AUTH_USER_SET_H_
#define STUDIO_HOST_AUTH_USER_SET_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/auth/users_file.h"
#include "studio/status.h"

namespace studio_host {

class CredentialCache;

enum class Role { kReader, kWriter };

struct SignedIn {
  std::string user;
  Role role = Role::kReader;
};

class UserSet {
 public:
  // The files at the paths given; an empty path is no file. Reads are
  // private when a readers file is given, even an empty one.
  [[nodiscard]] static studio::Result<std::shared_ptr<const UserSet>> Load(
      const std::string& writers_path, const std::string& readers_path);
  [[nodiscard]] static std::shared_ptr<const UserSet> Make(const std::vector<UserLine>& writers,
                                                           const std::vector<UserLine>& readers,
                                                           bool private_reads);
  ~UserSet();

  // The role `password` signs `name` in with, if any. A name in both files
  // is a writer with the writers file's password, a reader with the other.
  // A name in neither is checked against a hash of the cost most of the
  // users' hashes have, so that the time an answer takes does not tell
  // whether the name exists.
  [[nodiscard]] std::optional<Role> Check(std::string_view name, std::string_view password) const;

  // Whether every read needs a user (a readers file was given).
  [[nodiscard]] bool private_reads() const { return private_reads_; }

  // The checked credentials of this set.
  [[nodiscard]] CredentialCache& cache() const { return *cache_; }

  // The hash an unknown name is checked against.
  [[nodiscard]] const std::string& dummy_hash() const { return dummy_hash_; }

 private:
  UserSet();

  struct Hashes {
    std::string writer;  // empty: not in the writers file
    std::string reader;  // empty: not in the readers file
  };
  std::unordered_map<std::string, Hashes> users_;
  std::string dummy_hash_;
  bool private_reads_ = false;
  std::unique_ptr<CredentialCache> cache_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_USER_SET_H_
