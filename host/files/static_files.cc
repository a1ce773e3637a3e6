#include "host/files/static_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/files/confined_open.h"

namespace studio_host {
namespace {

// Files up to this size are read into the answer and go out in one write
// with the header; larger ones are sent from the file with sendfile.
constexpr std::uint64_t kInlineBytes = 64 * 1024;

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

// Extensions stand here without their dot, as ContentTypeOf cuts it off before comparing.
constexpr TypeByExtension kTypes[] = {
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"json", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"woff2", "font/woff2"},
};

// Strong: an atomic write replaces the file by another inode, and an
// in-place change moves the modification time or the size.
struct EntityTagText {
  std::array<char, 56> text{};
  std::size_t size = 0;
  std::string_view view() const { return {text.data(), size}; }
};

EntityTagText EntityTag(const FileStatus& st) {
  EntityTagText tag;
  char* at = tag.text.data();
  char* const end = at + tag.text.size();
  *at++ = '"';
  at = std::to_chars(at, end, st.id, 16).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, st.size, 16).ptr;
  *at++ = '-';
  at = std::to_chars(at, end,
                     static_cast<std::uint64_t>(st.modified_s) * 1000000000u + st.modified_ns, 16)
           .ptr;
  *at++ = '"';
  tag.size = static_cast<std::size_t>(at - tag.text.data());
  return tag;
}

// If-None-Match decides when present; If-Modified-Since only without it.
bool NotModified(const RequestFields& request, std::string_view tag, std::time_t modified) {
  if (!request.if_none_match.empty()) return NoneMatchHits(request.if_none_match, {tag});
  if (request.if_modified_since.empty()) return false;
  const std::optional<std::time_t> since = ParseHttpDate(request.if_modified_since);
  // Only whole seconds are compared, the nanoseconds being left out by the caller. A date that
  // does not parse counts as no condition, so the file is sent.
  return since && modified <= *since;
}

// True when If-Range is absent or names the current file: its entity tag
// compared strongly, or its exact modification date.
bool RangeStillApplies(std::string_view if_range, std::string_view tag, std::time_t modified) {
  if_range = TrimSpace(if_range);
  if (if_range.empty()) return true;
  if (if_range.front() == '"') return if_range == tag;
  // A weak tag can never match strongly, so the range is ignored and the whole file goes out.
  if (if_range.substr(0, 2) == "W/") return false;
  const std::optional<std::time_t> date = ParseHttpDate(if_range);
  return date && *date == modified;
}

// Digits as a number, saturating at the largest; nullopt when not digits.
std::optional<std::uint64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The limit is tested by division beforehand, because the product itself would wrap. Once
    // saturated the value stays there, yet a later character that is no digit still gives nullopt.
    value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                ? std::numeric_limits<std::uint64_t>::max()
                : value * 10 + digit;
  }
  return value;
}

// The defaults mean the whole file, which is what `return {}` stands for in ParseRange; `first`
// and `last` count only for kPart.
struct ByteRange {
  enum class Kind { kWhole, kPart, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// One range of a Range field over `size` bytes. A field that does not
// parse, or asks for several ranges, gets the whole file, as HTTP allows.
ByteRange ParseRange(std::string_view field, std::uint64_t size) {
  field = TrimSpace(field);
  if (field.size() < 6 || !EqualsIgnoringCase(field.substr(0, 6), "bytes=")) return {};
  const std::string_view ranges = TrimSpace(field.substr(6));
  const std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos || ranges.find(',') != std::string_view::npos) return {};
  const std::string_view from = TrimSpace(ranges.substr(0, dash));
  const std::string_view to = TrimSpace(ranges.substr(dash + 1));
  if (from.empty()) {  // the last N bytes
    const std::optional<std::uint64_t> suffix = Digits(to);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::kUnsatisfiable};
    // Of 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to 0 to 999. An empty
    // file has been refused above, so `size - 1` cannot wrap.
    return {ByteRange::Kind::kPart, size - std::min(*suffix, size), size - 1};
  }
  const std::optional<std::uint64_t> first = Digits(from);
  // An open end such as "500-" takes the largest number here and is cut to the last byte below.
  const std::optional<std::uint64_t> last =
      to.empty() ? std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())
                 : Digits(to);
  // A reversed range such as "9-3" counts as one that does not parse and gets the whole file.
  if (!first || !last || *last < *first) return {};
  // This also catches every start in an empty file, which keeps `size - 1` below from wrapping.
  if (*first >= size) return {ByteRange::Kind::kUnsatisfiable};
  return {ByteRange::Kind::kPart, *first, std::min(*last, size - 1)};
}

}  // namespace

std::string_view ContentTypeOf(std::string_view name) {
  // Only the text after the last dot counts: "a.svg.txt" is plain text.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    for (const TypeByExtension& entry : kTypes) {
      if (EqualsIgnoringCase(extension, entry.extension)) return entry.type;
    }
  }
  return "application/octet-stream";
}

HttpAnswer ServeFile(const std::string& root, std::string_view raw_path,
                     const RequestFields& request, const FileServing& options) {
  const bool head = request.method == "HEAD";
  // The thread's from one request to the next: a path allocates nothing.
  thread_local std::vector<std::string> segments;
  const bool servable = ServableSegmentsInto(raw_path, options.dot_folder, &segments);
  FileStatus st;
  platform::File file;
  if (servable) file = OpenServable(root, segments, options.dot_folder, &st);
  if (!file.is_valid()) {
    // A file that is there and cannot be opened is the host's failure, not
    // a missing file; while descriptors are short, a client may try again.
    if (st.failure == OpenFailure::kShort) {
      HttpAnswer busy = JsonErrorAnswer(503, ReasonPhrase(503), head);
      busy.Add("Retry-After", "1");
      return busy;
    }
    if (st.failure == OpenFailure::kFailed) return JsonErrorAnswer(500, ReasonPhrase(500), head);
    return JsonErrorAnswer(404, "Not Found", head);
  }

  const std::uint64_t size = st.size;
  const std::time_t modified = static_cast<std::time_t>(st.modified_s);
  const EntityTagText tag_text = EntityTag(st);
  const std::string_view tag = tag_text.view();
  HttpAnswer answer;
  answer.Add("ETag", tag);
  answer.Add("Last-Modified", HttpDateOf(modified).view());
  if (options.max_age_s > 0) {
    char max_age[32] = "max-age=";
    const char* end = std::to_chars(max_age + 8, max_age + sizeof max_age, options.max_age_s).ptr;
    answer.Add("Cache-Control", std::string_view(max_age, static_cast<std::size_t>(end - max_age)));
  } else {
    answer.Add("Cache-Control", "no-cache");
  }
  answer.content_length = size;
  if (NotModified(request, tag, modified)) {
    answer.status = 304;
    answer.send_content = false;
    return answer;
  }
  const std::string_view type = ContentTypeOf(segments.back());
  answer.Add("Content-Type", type);
  if (type == "image/svg+xml" || (!options.own_pages && type.substr(0, 9) == "text/html"))
    answer.Add("Content-Security-Policy", kSvgPolicy);
  answer.Add("Accept-Ranges", "bytes");

  std::uint64_t offset = 0;
  // Ranges are defined for GET only; a HEAD describes the whole file.
  if (!head && !request.range.empty() && RangeStillApplies(request.if_range, tag, modified)) {
    const ByteRange range = ParseRange(request.range, size);
    if (range.kind == ByteRange::Kind::kUnsatisfiable) {
      HttpAnswer refused = JsonErrorAnswer(416, "Range Not Satisfiable", head);
      refused.Add("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
    if (range.kind == ByteRange::Kind::kPart) {
      answer.status = 206;
      answer.Add("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                      std::to_string(range.last) + "/" + std::to_string(size));
      offset = range.first;
      answer.content_length = range.last - range.first + 1;
    }
  }
  if (head) {
    answer.send_content = false;
    return answer;
  }
  if (answer.content_length <= kInlineBytes) {
    answer.body = TakeBodyBuffer();
    if (!ReadAt(file, offset, answer.content_length, &answer.body))
      return JsonErrorAnswer(500, "Internal Server Error", head);
    return answer;
  }
  answer.file = std::move(file);
  answer.file_offset = offset;
  return answer;
}

}  // namespace studio_host
