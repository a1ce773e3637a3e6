#include "host/routing/json_answer.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "host/http/gzip.h"
#include "host/http/http_answer.h"

namespace studio_host {
namespace {

void AppendHex(std::string* out, std::uint64_t value) {
  char digits[16];
  out->append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
}

// A strong tag of `body`: its size and two checksums of its bytes of
// different kinds, so that two versions of an answer do not meet by
// chance. Both are libdeflate's, vectorised: a listing of a megabyte is
// tagged in a tenth of the time of a general hash.
std::string BodyTag(std::string_view body) {
  std::string tag;
  tag.reserve(48);
  tag += '"';
  AppendHex(&tag, body.size());
  tag += '-';
  AppendHex(&tag, Adler32(body));
  tag += '-';
  AppendHex(&tag, Crc32(body));
  tag += '"';
  return tag;
}

// The gzip form of the body is another representation, with a tag of its own.
std::string GzipTag(const std::string& identity_tag) {
  return identity_tag.substr(0, identity_tag.size() - 1) + "-gzip\"";
}

// The handler's own ETag, taken out of `headers`; empty when it gave none.
std::string TakeOwnTag(std::vector<std::pair<std::string, std::string>>& headers) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (EqualsIgnoringCase(it->first, "ETag")) {
      std::string tag = std::move(it->second);
      headers.erase(it);
      return tag;
    }
  }
  return {};
}

}  // namespace

HttpAnswer AnswerOf(HostResponse response, const RequestFields& request,
                    CompressedBodies& compressed) {
  const bool head = request.method == "HEAD";
  const bool json = response.content_type.empty();
  std::string own_tag = TakeOwnTag(response.headers);
  const bool cacheable =
      response.status == 200 && !response.body.empty() && (head || request.method == "GET");
  const bool varies = cacheable && json && response.body.size() >= kCompressFrom;
  const bool gzip = varies && AcceptsGzip(request.accept_encoding);
  std::string tag;
  bool not_modified = false;
  if (cacheable) {
    std::string identity = own_tag.empty() ? BodyTag(response.body) : std::move(own_tag);
    // Made only when it is sent or compared.
    const std::string gzip_tag =
        gzip || !request.if_none_match.empty() ? GzipTag(identity) : std::string();
    // Either tag names the same content, whichever coding the client had.
    not_modified = !request.if_none_match.empty() &&
                   NoneMatchHits(request.if_none_match, {identity, gzip_tag});
    // A 304 states the length a 200 would have, which for gzip is that
    // of the compressed body.
    if (gzip) response.body = *compressed.Gzip(identity, response.body);
    tag = gzip ? gzip_tag : std::move(identity);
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
    answer.Add("ETag", tag);
  } else if (!own_tag.empty()) {
    answer.Add("ETag", own_tag);  // a PATCH's new tag, say
  }
  if (not_modified) {
    answer.status = 304;
    answer.send_content = false;
    answer.body.clear();
  }
  return answer;
}

}  // namespace studio_host
