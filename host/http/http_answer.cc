/*
 * Picks out the request fields that shape an answer and builds answers from them: header text,
 * JSON bodies, dates and entity tag matches. Header fields are kept as wire text, which
 * AnswerFields::Find and Set parse back, so they depend on the exact line layout that Add writes.
 * Many functions take and return views, which last only as long as the text they point into. The
 * only state kept between calls is one spare body buffer per thread.
 */
#include "host/http/http_answer.h"

#include <cstring>

#include "host/platform.h"
#include "studio/json/writer.h"

namespace studio_host {
namespace {

// The opaque part of an entity tag, without a weakness prefix.
std::string_view Opaque(std::string_view tag) {
  // substr stops at the end of the text, so a tag shorter than two characters, or an empty one,
  // comes back unchanged.
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

}  // namespace

// Folds ASCII letters only, whatever the locale: 'G' (71) becomes 'g' (103), while bytes outside A
// to Z must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

// The result holds views, so the text behind `head` must outlive it.
RequestFields FieldsOf(const RequestHead& head) {
  RequestFields fields;
  fields.method = head.method;
  for (const HeaderField& field : head.fields) {
    std::string_view* slot = nullptr;
    if (EqualsIgnoringCase(field.name, "If-None-Match")) {
      slot = &fields.if_none_match;
    } else if (EqualsIgnoringCase(field.name, "If-Modified-Since")) {
      slot = &fields.if_modified_since;
    } else if (EqualsIgnoringCase(field.name, "Range")) {
      slot = &fields.range;
    } else if (EqualsIgnoringCase(field.name, "If-Range")) {
      slot = &fields.if_range;
    } else if (EqualsIgnoringCase(field.name, "Accept-Encoding")) {
      slot = &fields.accept_encoding;
    }
    // The first non-empty value wins: a repeated field is ignored, but an empty one leaves the
    // slot free for a later one.
    if (slot != nullptr && slot->empty()) *slot = field.value;
  }
  return fields;
}

// Uses inline_ until a part does not fit, then spill_ for good. With 630 bytes held, a part of 10
// still fits the 640; one of 11 moves everything to spill_.
void AnswerFields::Append(std::string_view part) {
  if (spill_.empty() && size_ + part.size() <= inline_.size()) {
    std::memcpy(inline_.data() + size_, part.data(), part.size());
    size_ += part.size();
    return;
  }
  // text() returns spill_ alone once it is non-empty, so the inline text has to be copied in ahead
  // of the new part.
  if (spill_.empty()) spill_.assign(inline_.data(), size_);
  spill_.append(part);
}

// Neither argument is escaped. Find and Set split lines at "\r\n" and names at the first ": ", so
// a name must not contain ": ", nor a value a line break.
void AnswerFields::Add(std::string_view name, std::string_view value) {
  Append(name);
  Append(": ");
  Append(value);
  Append("\r\n");
}

// The view returned points into this object's own buffer; a later Add or Set may invalidate it.
std::string_view AnswerFields::Find(std::string_view name) const {
  std::string_view rest = text();
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    const std::size_t colon = line.find(": ");
    // Skips the colon and the space: in "Allow: GET" the colon is at 5 and the value starts at 7.
    if (EqualsIgnoringCase(line.substr(0, colon), name)) return line.substr(colon + 2);
    rest.remove_prefix(end + 2);
  }
  return {};
}

// Walks the lines by offset and, at the first match, rebuilds the whole text around the new line;
// later fields of the same name stay.
void AnswerFields::Set(std::string_view name, std::string_view value) {
  const std::string_view all = text();
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    const std::string_view line = all.substr(at, end - at);
    const std::size_t colon = line.find(": ");
    if (EqualsIgnoringCase(line.substr(0, colon), name)) {
      // The rest of the fields after the new line, in their order.
      std::string text(all.substr(0, at));
      text.append(name).append(": ").append(value).append("\r\n");
      text.append(all.substr(end + 2));
      // `all` views these buffers, so they are reset only after the new text is complete. Both
      // must be cleared, as Append chooses its buffer by them; text that is short enough again
      // returns to inline_.
      size_ = 0;
      spill_.clear();
      Append(text);
      return;
    }
    at = end + 2;
  }
  Add(name, value);
}

std::string ErrorBody(std::string_view message) {
  studio::json::Object body;
  body.append("error", std::string(message));
  return studio::json::WriteCompact(body, studio::json::NonFinite::kNull);
}

HttpAnswer JsonAnswer(int status, std::string body, bool head) {
  HttpAnswer answer;
  answer.status = status;
  if (!body.empty()) answer.Add("Content-Type", "application/json");
  answer.Add("Cache-Control", "no-cache");
  // Read before the body is moved away, and set for HEAD too, which announces the length but
  // carries no content.
  answer.content_length = body.size();
  answer.send_content = !head;
  if (!head) answer.body = std::move(body);
  return answer;
}

HttpAnswer JsonErrorAnswer(int status, std::string_view message, bool head) {
  return JsonAnswer(status, ErrorBody(message), head);
}

// HEAD is one of the methods the route takes itself, so both answers are made with `head` false.
HttpAnswer GetOnlyOtherMethod(const RequestFields& request) {
  HttpAnswer answer = request.method == "OPTIONS" ? JsonAnswer(200, "", false)
                                                  : JsonErrorAnswer(405, ReasonPhrase(405), false);
  answer.Add("Allow", "GET, HEAD, OPTIONS");
  return answer;
}

// Returns string literals and never null, so the result can be used without a check.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

HttpDateText HttpDateOf(std::time_t t) {
  const std::tm tm = platform::UtcCalendarTime(t);
  HttpDateText date;
  // The date takes 29 characters and a terminator, which fits the 40. strftime returns 0 when its
  // output does not fit, which would leave view() empty.
  date.size = std::strftime(date.text.data(), date.text.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return date;
}

namespace {

// Larger buffers go back to the system (a listing's, say).
constexpr std::size_t kKeptBodyBytes = 80 * 1024;

// One string for each thread, so taking and giving need no lock, and a buffer given back serves
// the thread that gave it.
std::string& SpareBody() {
  thread_local std::string spare;
  return spare;
}

}  // namespace

// The storage leaves with the result; until a buffer is given back, a further take on this thread
// has no kept storage to reuse.
std::string TakeBodyBuffer() { return std::move(SpareBody()); }

void GiveBodyBuffer(std::string&& buffer) {
  std::string& spare = SpareBody();
  // Keeps the larger of the two within the limit: with a spare of 20 KiB, one of 60 KiB replaces
  // it and one of 100 KiB is refused. A refused buffer is not touched and stays with the caller.
  if (buffer.capacity() > kKeptBodyBytes || buffer.capacity() <= spare.capacity()) return;
  // Cleared so that the next taker starts with an empty string and only the capacity is reused.
  buffer.clear();
  spare = std::move(buffer);
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  // IMF-fixdate, then the obsolete RFC 850 and asctime forms; the process
  // keeps the C locale, so the names are English.
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  const std::string copy(TrimSpace(text));
  // The first form that parses decides, so the current one is tried ahead of the obsolete ones.
  for (const char* form : kForms) {
    if (auto t = platform::ParseUtcTime(copy, form)) return t;
  }
  return std::nullopt;
}

bool NoneMatchHits(std::string_view field, std::initializer_list<std::string_view> tags) {
  field = TrimSpace(field);
  // A lone "*" matches even when `tags` is empty; inside a list it is compared like any other
  // element.
  if (field == "*") return true;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    // For the field W/"a", "b" and the tag "b", the first round compares "a" and misses, the
    // second compares "b" and hits.
    const std::string_view candidate = Opaque(TrimSpace(field.substr(0, comma)));
    for (std::string_view tag : tags) {
      // Stray commas give empty candidates; they are skipped so that they cannot match an empty
      // tag in `tags`.
      if (!candidate.empty() && candidate == Opaque(tag)) return true;
    }
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace studio_host
