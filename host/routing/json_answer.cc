#include "host/routing/json_answer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "host/http/gzip.h"
#include "host/http/http_answer.h"

namespace studio_host {
namespace {

// An entity tag, in a buffer of its own for the tags the host makes (at
// most 49 bytes), so that making one allocates nothing.
class Tag {
 public:
  void Append(std::string_view part) {
    if (spill_.empty() && size_ + part.size() <= inline_.size()) {
      std::copy(part.begin(), part.end(), inline_.begin() + size_);
      size_ += part.size();
      return;
    }
    if (spill_.empty()) spill_.assign(inline_.data(), size_);
    spill_.append(part);
  }
  void AppendHex(std::uint64_t value) {
    char digits[16];
    Append({digits, static_cast<std::size_t>(
                        std::to_chars(digits, digits + sizeof digits, value, 16).ptr - digits)});
  }
  [[nodiscard]] std::string_view view() const {
    return spill_.empty() ? std::string_view(inline_.data(), size_) : std::string_view(spill_);
  }
  [[nodiscard]] bool empty() const { return view().empty(); }

 private:
  std::array<char, 56> inline_{};
  std::size_t size_ = 0;
  std::string spill_;
};

// A strong tag of `body`: its size and two checksums of its bytes of
// different kinds, so that two versions of an answer do not meet by
// chance. Both are libdeflate's, vectorised: a listing of a megabyte is
// tagged in a tenth of the time of a general hash.
Tag BodyTag(std::string_view body) {
  Tag tag;
  tag.Append("\"");
  tag.AppendHex(body.size());
  tag.Append("-");
  tag.AppendHex(Adler32(body));
  tag.Append("-");
  tag.AppendHex(Crc32(body));
  tag.Append("\"");
  return tag;
}

// The gzip form of the body is another representation, with a tag of its own.
Tag GzipTag(std::string_view identity_tag) {
  Tag tag;
  tag.Append(identity_tag.substr(0, identity_tag.size() - 1));
  tag.Append("-gzip\"");
  return tag;
}

// The handler's own ETag, taken out of `headers`; empty when it gave none.
Tag TakeOwnTag(std::vector<std::pair<std::string, std::string>>& headers) {
  Tag tag;
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (EqualsIgnoringCase(it->first, "ETag")) {
      tag.Append(it->second);
      headers.erase(it);
      break;
    }
  }
  return tag;
}

// A body in a file: its bytes go out as they are, read from the file, with
// no entity tag (the file is made anew for each request).
HttpAnswer FileAnswerOf(HostResponse response, bool head) {
  HttpAnswer answer = JsonAnswer(response.status, {}, head);
  answer.Set("Content-Type", response.content_type);
  for (const auto& [name, value] : response.headers) answer.Add(name, value);
  answer.content_length = response.file_size;
  answer.file = std::move(response.file);
  return answer;
}

}  // namespace

HttpAnswer AnswerOf(HostResponse response, const RequestFields& request,
                    CompressedBodies& compressed) {
  const bool head = request.method == "HEAD";
  if (response.file.is_valid()) return FileAnswerOf(std::move(response), head);
  const bool json = response.content_type.empty();
  const Tag own_tag = TakeOwnTag(response.headers);
  const bool cacheable =
      response.status == 200 && !response.body.empty() && (head || request.method == "GET");
  const bool varies = cacheable && json && response.body.size() >= kCompressFrom;
  const bool gzip = varies && AcceptsGzip(request.accept_encoding);
  Tag tag;
  bool not_modified = false;
  if (cacheable) {
    const Tag identity = own_tag.empty() ? BodyTag(response.body) : own_tag;
    // Made only when it is sent or compared.
    const Tag gzip_tag = gzip || !request.if_none_match.empty() ? GzipTag(identity.view()) : Tag();
    // Either tag names the same content, whichever coding the client had.
    not_modified = !request.if_none_match.empty() &&
                   NoneMatchHits(request.if_none_match, {identity.view(), gzip_tag.view()});
    // A 304 states the length a 200 would have, which for gzip is that
    // of the compressed body.
    if (gzip) response.body = *compressed.Gzip(std::string(identity.view()), response.body);
    tag = gzip ? gzip_tag : identity;
  }

  HttpAnswer answer = JsonAnswer(response.status, std::move(response.body), head);
  if (!json && !answer.fields.Find("Content-Type").empty()) {
    answer.fields.Set("Content-Type", response.content_type);
  }
  for (const auto& [name, value] : response.headers) answer.Add(name, value);
  if (!response.allow.empty()) answer.Add("Allow", response.allow);
  if (varies) answer.Add("Vary", "Accept-Encoding");
  if (gzip) answer.Add("Content-Encoding", "gzip");
  if (cacheable) {
    answer.Add("ETag", tag.view());
  } else if (!own_tag.empty()) {
    answer.Add("ETag", own_tag.view());  // a PATCH's new tag, say
  }
  if (not_modified) {
    answer.status = 304;
    answer.send_content = false;
    answer.body.clear();
  }
  return answer;
}

}  // namespace studio_host
