/*
 * Builds a set of users from up to two files and checks names and passwords against it. Load reads
 * the files and passes their lines to Make, which merges them by name into one entry with a hash
 * per role and picks the dummy hash. Callers get the set as pointer to const, so Check reads
 * tables that no longer change.
 */
#include "host/auth/user_set.h"

#include <map>

#include "host/auth/credential_cache.h"
#include "host/auth/password_hash.h"

namespace studio_host {
namespace {

// Checked for an unknown name when there are no users at all: a bcrypt
// hash of cost 5, as htpasswd -B makes, of a password nobody knows.
constexpr char kNoUsersDummy[] = "$2y$05$PXFr0SNYTaZItucArda3ze4gTUmhAgwIWsURVyfEtlOxKHQRKmw5G";

// A hash of the users' of the cost most of them have.
std::string CommonestCost(const std::vector<const std::string*>& hashes) {
  std::map<std::string_view, std::pair<int, const std::string*>> by_cost;
  const std::string* commonest = nullptr;
  int most = 0;
  for (const std::string* hash : hashes) {
    // The keys are views into the caller's hash strings, which outlive this map. A new entry
    // starts with count 0 and takes this hash as its example.
    auto& [count, first] = by_cost[HashCost(*hash)];
    if (count++ == 0) first = hash;
    // Strictly greater, so on a tie the cost that reached the count first stays: costs 05, 10, 10,
    // 05 give the first hash of cost 10.
    if (count > most) {
      most = count;
      commonest = first;
    }
  }
  return commonest != nullptr ? *commonest : kNoUsersDummy;
}

}  // namespace

UserSet::UserSet() : cache_(std::make_unique<CredentialCache>()) {}
// Defined here because unique_ptr needs the complete CredentialCache to delete it, and the header
// only declares that class.
UserSet::~UserSet() = default;

studio::Result<std::shared_ptr<const UserSet>> UserSet::Load(const std::string& writers_path,
                                                             const std::string& readers_path) {
  std::vector<UserLine> writers;
  std::vector<UserLine> readers;
  if (!writers_path.empty()) {
    auto read = ReadUsersFile(writers_path);
    if (!read.ok()) return read.status();
    writers = *std::move(read);
  }
  if (!readers_path.empty()) {
    auto read = ReadUsersFile(readers_path);
    if (!read.ok()) return read.status();
    readers = *std::move(read);
  }
  return Make(writers, readers, !readers_path.empty());
}

std::shared_ptr<const UserSet> UserSet::Make(const std::vector<UserLine>& writers,
                                             const std::vector<UserLine>& readers,
                                             bool private_reads) {
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<UserSet> set(new UserSet());
  set->private_reads_ = private_reads;
  std::vector<const std::string*> hashes;
  for (const UserLine& user : writers) {
    set->users_[user.name].writer = user.hash;
    hashes.push_back(&user.hash);
  }
  for (const UserLine& user : readers) {
    set->users_[user.name].reader = user.hash;
    hashes.push_back(&user.hash);
  }
  set->dummy_hash_ = CommonestCost(hashes);
  return set;
}

std::optional<Role> UserSet::Check(std::string_view name, std::string_view password) const {
  const auto found = users_.find(std::string(name));
  if (found == users_.end()) {
    (void)PasswordMatches(password, dummy_hash_);
    return std::nullopt;
  }
  const Hashes& hashes = found->second;
  // The writer hash goes first, so a password that fits both gives the higher role. When both
  // hashes are the same string, a second check could only fail again and is skipped.
  if (!hashes.writer.empty() && PasswordMatches(password, hashes.writer)) return Role::kWriter;
  if (!hashes.reader.empty() && hashes.reader != hashes.writer &&
      PasswordMatches(password, hashes.reader)) {
    return Role::kReader;
  }
  return std::nullopt;
}

}  // namespace studio_host
