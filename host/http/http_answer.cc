#include "host/http/http_answer.h"

#include <cstring>

#include "host/platform.h"
#include "studio/json/writer.h"

namespace studio_host {
namespace {

// The opaque part of an entity tag, without a weakness prefix.
std::string_view Opaque(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

void HttpAnswer::Set(std::string name, std::string value) {
  std::erase_if(headers,
                [&name](const auto& field) { return EqualsIgnoringCase(field.first, name); });
  Add(std::move(name), std::move(value));
}

HttpAnswer JsonAnswer(int status, std::string body, bool head) {
  HttpAnswer answer;
  answer.status = status;
  answer.headers.reserve(8);  // room for the fields most answers get on their way
  if (!body.empty()) answer.Add("Content-Type", "application/json");
  answer.Add("Cache-Control", "no-cache");
  answer.content_length = body.size();
  answer.send_content = !head;
  if (!head) answer.body = std::move(body);
  return answer;
}

HttpAnswer JsonErrorAnswer(int status, std::string_view message, bool head) {
  studio::json::Object body;
  body.append("error", std::string(message));
  return JsonAnswer(status, studio::json::WriteCompact(body, studio::json::NonFinite::kNull), head);
}

HttpAnswer GetOnlyOtherMethod(const RequestFields& request) {
  HttpAnswer answer = request.method == "OPTIONS"
                          ? JsonAnswer(200, "", false)
                          : JsonErrorAnswer(405, "Method Not Allowed", false);
  answer.Add("Allow", "GET, HEAD, OPTIONS");
  return answer;
}

std::string HttpDate(std::time_t t) {
  const std::tm tm = platform::UtcCalendarTime(t);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text, n);
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  // IMF-fixdate, then the obsolete RFC 850 and asctime forms; the process
  // keeps the C locale, so the names are English.
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  const std::string copy(TrimSpace(text));
  for (const char* form : kForms) {
    if (auto t = platform::ParseUtcTime(copy, form)) return t;
  }
  return std::nullopt;
}

bool NoneMatchHits(std::string_view field, std::initializer_list<std::string_view> tags) {
  field = TrimSpace(field);
  if (field == "*") return true;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    const std::string_view candidate = Opaque(TrimSpace(field.substr(0, comma)));
    for (std::string_view tag : tags) {
      if (!candidate.empty() && candidate == Opaque(tag)) return true;
    }
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace studio_host
