/*
 * Loads a users file into a list of names and hashes, giving up at the first bad line.
 * ReadUsersFile gathers the whole text within a size limit and hands it to ParseUsersFile, which
 * asks WhyHashNotTaken about every hash. A list returned without error therefore holds each name
 * once, with a hash of a form taken.
 */
#include "host/auth/users_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "host/auth/password_hash.h"
#include "host/platform.h"

namespace studio_host {
namespace {

using studio::Result;
using studio::Status;

// Far more than any team's users; a bigger file is a wrong path.
constexpr std::size_t kMaxFileBytes = 16 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A name a client can send: no control character (the user-id of HTTP
// Basic holds none, nor a colon).
bool IsUsableName(std::string_view name) {
  // The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would be
  // negative there and pass for control characters.
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

Result<std::vector<UserLine>> ParseUsersFile(std::string_view text, std::string_view label) {
  std::vector<UserLine> users;
  // Shortening `text` moves only the view, not the characters, so the keys stay valid throughout
  // the loop.
  std::unordered_map<std::string_view, int> lines_of;  // names point into `text`
  int number = 0;
  while (!text.empty()) {
    // Counted before any line is skipped, so the number matches what an editor shows.
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimEnd(text.substr(0, end));
    // npos + 1 would wrap to 0 and the loop would never end on a last line without a newline.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    const auto where = std::string(label) + ":" + std::to_string(number) + ": ";
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return Status::InvalidArgument(where + "not a name:hash line");
    }
    const std::string_view name = line.substr(0, colon);
    if (!IsUsableName(name)) {
      return Status::InvalidArgument(where + "the name is empty or holds a control character");
    }
    const std::string why = WhyHashNotTaken(line.substr(colon + 1));
    if (!why.empty()) {
      return Status::InvalidArgument(
          where + "the hash of " + std::string(name) + " is " + why +
          "; make one with htpasswd -B (bcrypt), mkpasswd -m yescrypt or mkpasswd -m sha-512");
    }
    // emplace leaves an existing entry alone, so `seen` gives the line where the name first stood.
    if (const auto [seen, added] = lines_of.emplace(name, number); !added) {
      return Status::InvalidArgument(where + std::string(name) + " is on line " +
                                     std::to_string(seen->second) + " already");
    }
    users.push_back({std::string(name), std::string(line.substr(colon + 1)), number});
  }
  return users;
}

Result<std::vector<UserLine>> ReadUsersFile(const std::string& path) {
  std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
  if (!in)
    return Status::IoError("cannot open the users file " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  // The last, short block makes read fail but still sets gcount: 70000 bytes come as 65536 and
  // then 4464, and the next round gets 0 and stops.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
      return Status::InvalidArgument("the users file " + path + " is larger than 16 MiB");
    }
  }
  // The end of the file sets eof and fail but not bad; without this test a read error would pass a
  // cut-off list as complete.
  if (in.bad()) return Status::IoError("cannot read the users file " + path);
  return ParseUsersFile(text, path);
}

}  // namespace studio_host
