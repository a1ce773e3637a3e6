/*
 * Turns a request body into JSON, form fields or files on a studio::Request, choosing the parser
 * by the media type and the body kind the caller gives. Multipart bodies pass through three steps:
 * SplitParts cuts them at the delimiters, ParsePart reads a part's header lines, and
 * ParseMultipart uses the Content-Disposition to tell files from fields. A JSON error is stored in
 * the request, while a form error is returned as a Status. Form fields and files are added as they
 * are read, so after a failure the request may already hold the earlier ones.
 */
#include "host/routing/request_body.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/http/request_head.h"
#include "host/routing/field_values.h"
#include "host/routing/router.h"
#include "studio/json/reader.h"
#include "studio/json/utf8.h"

namespace studio_host {
namespace {

using studio::Status;

bool EndsWithCaseless(std::string_view text, std::string_view suffix) {
  // The size test must come first, as the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() &&
         EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

void ParseJson(std::string_view body, studio::Request* request) {
  studio::Result<studio::json::Value> value = studio::json::Parse(body);
  if (value.ok()) {
    request->set_json(std::move(value).value());
  } else {
    // The error goes into the request, not to the caller: ParseBody still returns an OK status for
    // malformed JSON.
    request->set_json_error({400, "Failed to decode JSON object: " + value.message()});
  }
}

// `text` when it is UTF-8, else the failure naming `what`.
Status CheckUtf8(std::string_view text, const char* what) {
  if (studio::utf8::IsValid(text)) return Status();
  return Status::InvalidArgument(std::string(what) + " is not UTF-8");
}

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its name or value. "a=1&&b"
// adds a with "1", skips the empty pair and adds b with an empty value.
Status ParseUrlEncoded(std::string_view body, studio::Request* request) {
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Without a further "&" the rest must be set empty: npos + 1 wraps to 0 and the loop would
    // start over on the same body.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates, so "a=b=c" gives a the value "b=c".
    const std::size_t eq = pair.find('=');
    std::string name = PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    // Checked after decoding, since percent escapes can produce bytes that the raw text did not
    // show.
    if (Status utf8 = CheckUtf8(name, "a form field name"); !utf8.ok()) return utf8;
    if (Status utf8 = CheckUtf8(value, "a form field"); !utf8.ok()) return utf8;
    request->add_form(std::move(name), std::move(value));
  }
  return Status();
}

// ISO-8859-1 text as UTF-8.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Two bytes hold every value from 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// The value of an RFC 5987 parameter (charset'language'percent-encoded) as
// UTF-8; nothing for another charset or a malformed value.
std::optional<std::string> ExtendedValue(std::string_view text) {
  const std::size_t first = text.find('\'');
  // A missing first quote carries npos over to `second`, so one test covers both. In
  // "UTF-8'en'a%20b" the language "en" is skipped.
  const std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view charset = text.substr(0, first);
  // Decoding yields bytes in the named charset; UTF-8 is not verified here but by ParseMultipart,
  // on the name it gets back.
  std::string value = PercentDecode(text.substr(second + 1), false);
  if (EqualsIgnoringCase(charset, "utf-8")) return value;
  if (EqualsIgnoringCase(charset, "iso-8859-1")) return Latin1ToUtf8(value);
  return std::nullopt;
}

// The file name of a Content-Disposition: "filename*" when it can be read,
// else "filename"; empty (an unusable name) for a "filename*" alone that
// cannot be read.
std::optional<std::string> FileName(const FieldValue& disposition) {
  const std::string* extended = disposition.Find("filename*");
  if (extended != nullptr) {
    if (std::optional<std::string> name = ExtendedValue(*extended)) return name;
  }
  if (const std::string* plain = disposition.Find("filename")) return *plain;
  // An empty name, not nullopt, keeps the part a file; nullopt would make ParseMultipart treat it
  // as a form field.
  if (extended != nullptr) return std::string();
  return std::nullopt;
}

// A boundary as RFC 2046 allows it: 1 to 70 of its characters, the last
// no space.
bool IsValidBoundary(std::string_view boundary) {
  static constexpr std::string_view kMarks = "'()+_,-./:=? ";
  // The empty test guards back(), which is undefined on an empty view.
  if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return false;
  for (const char c : boundary) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) ||
          kMarks.find(c) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// The parts of a multipart body between its delimiters (each "--boundary"
// at the start of a line), without the line ends around them; empty when
// the body is not one such series ending in the closing delimiter.
std::vector<std::string_view> SplitParts(std::string_view body, std::string_view delimiter) {
  std::vector<std::string_view> parts;
  std::size_t at = body.find(delimiter);
  // The first delimiter stands at the very start or after a CRLF; text before it is ignored.
  if (at == std::string_view::npos || (at != 0 && (at < 2 || body.substr(at - 2, 2) != "\r\n"))) {
    return {};
  }
  std::string_view rest = body.substr(at + delimiter.size());
  // Each pass takes one part. With delimiter "--b", the body "--b\r\nX\r\n--b--\r\n" leaves
  // "X\r\n--b--\r\n" here; the delimiter is found at 3, the part is the one byte before its CRLF,
  // and "--\r\n" then ends the series.
  while (rest.starts_with("\r\n")) {
    rest.remove_prefix(2);
    at = rest.find(delimiter);
    // A delimiter in the middle of a line fails the whole body; it is not skipped as content.
    if (at == std::string_view::npos || at < 2 || rest.substr(at - 2, 2) != "\r\n") return {};
    parts.push_back(rest.substr(0, at - 2));
    rest.remove_prefix(at + delimiter.size());
    if (rest.starts_with("--\r\n")) return parts;
  }
  // Reached when a delimiter is followed by neither a CRLF nor the closing "--" and CRLF; the
  // parts gathered so far are dropped.
  return {};
}

// The fields are copies, but `content` is a view into the body and must not outlive it.
struct Part {
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case
  std::string_view content;
};

// part = *( token ":" OWS value CRLF ) CRLF content
std::optional<Part> ParsePart(std::string_view part) {
  Part parsed;
  // Each pass consumes one header line, until the empty line. Text that runs out before it has no
  // line end left and fails below.
  while (!part.starts_with("\r\n")) {
    const std::size_t colon = part.find(':');
    const std::size_t line_end = part.find_first_of("\r\n");
    // A colon beyond the line end belongs to a later line or to the content, so this line has no
    // name.
    if (colon == std::string_view::npos || line_end == std::string_view::npos || colon > line_end ||
        colon == 0) {
      return std::nullopt;
    }
    std::string name(part.substr(0, colon));
    for (char& c : name) {
      // Only token characters may form a name, which also refuses a space before the colon and a
      // folded line starting with one.
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
        return std::nullopt;
      }
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string_view value = part.substr(colon + 1, line_end - colon - 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    // `line_end` is at the first CR or LF, so a lone one of either is refused here.
    if (part.substr(line_end, 2) != "\r\n") return std::nullopt;
    parsed.fields.emplace_back(std::move(name), std::string(value));
    part.remove_prefix(line_end + 2);
  }
  parsed.content = part.substr(2);
  return parsed;
}

Status ParseMultipart(const FieldValue& content_type, std::string_view body,
                      const std::shared_ptr<const void>* owner, studio::Request* request) {
  const std::string* boundary = content_type.Find("boundary");
  if (boundary == nullptr || !IsValidBoundary(*boundary)) {
    return Status::InvalidArgument("multipart body without a valid boundary");
  }
  const std::string delimiter = "--" + *boundary;
  const std::vector<std::string_view> parts = SplitParts(body, delimiter);
  if (parts.empty()) {
    // A form with no fields at all is only the closing delimiter.
    const std::string closing = delimiter + "--";
    // Compares only the start, so what follows the closing delimiter does not matter; a body
    // shorter than it, an empty one included, is malformed.
    if (body.substr(0, closing.size()) == closing) return Status();
    return Status::InvalidArgument("malformed multipart body");
  }
  for (std::string_view text : parts) {
    std::optional<Part> part = ParsePart(text);
    if (!part) return Status::InvalidArgument("malformed multipart part");
    const std::string* disposition_field = nullptr;
    for (const auto& [name, value] : part->fields) {
      if (name == "content-disposition") {
        // Points into part->fields, which stays unchanged for the rest of this pass. The first
        // such field wins.
        disposition_field = &value;
        break;
      }
    }
    if (disposition_field == nullptr) {
      return Status::InvalidArgument("multipart part without Content-Disposition");
    }
    std::optional<FieldValue> disposition = ParseDisposition(*disposition_field);
    if (!disposition || disposition->type != "form-data") {
      return Status::InvalidArgument("multipart part with a bad Content-Disposition");
    }
    const std::string* name = disposition->Find("name");
    if (name == nullptr) return Status::InvalidArgument("multipart part without a name");
    std::string field_name = *name;
    if (Status utf8 = CheckUtf8(field_name, "a multipart part name"); !utf8.ok()) return utf8;
    const std::string_view content = part->content;
    // The presence of a file name, even an empty one, makes the part a file. A file's content may
    // be any bytes, while a form field's must be UTF-8.
    if (std::optional<std::string> file_name = FileName(*disposition)) {
      if (Status utf8 = CheckUtf8(*file_name, "a multipart file name"); !utf8.ok()) return utf8;
      request->add_file(std::move(field_name),
                        owner != nullptr
                            ? studio::UploadedFile(std::move(*file_name), *owner, content)
                            : studio::UploadedFile(std::move(*file_name), std::string(content)));
    } else {
      if (Status utf8 = CheckUtf8(content, "a multipart field"); !utf8.ok()) return utf8;
      request->add_form(std::move(field_name), std::string(content));
    }
  }
  return Status();
}

bool IsJson(const FieldValue& media) {
  // The parser gives the type in lower case, so plain comparison is enough;
  // "application/problem+json" counts as JSON by its suffix.
  return media.type == "application" &&
         (media.subtype == "json" || EndsWithCaseless(media.subtype, "+json"));
}

}  // namespace

bool IsJsonType(std::string_view content_type) {
  // Parameters play no part, so "application/json; charset=utf-8" is JSON too. ParseBody uses the
  // same IsJson, which keeps both answers in step.
  const std::optional<FieldValue> parsed = ParseMediaType(content_type);
  return parsed && IsJson(*parsed);
}

Status ParseBody(std::string_view content_type, std::string_view body, studio::Request* request) {
  // Names only the first two members; the others keep their defaults.
  return ParseBody(BodyInput{content_type, body}, request);
}

Status ParseBody(const BodyInput& input, studio::Request* request) {
  using studio::BodyKind;
  // Without a Content-Type the body is left unread, and that is no failure.
  if (input.content_type.empty()) return Status();
  const std::optional<FieldValue> parsed = ParseMediaType(input.content_type);
  if (!parsed) return Status();  // an unknown body is nobody's business
  const FieldValue& media = *parsed;
  if (IsJson(media)) {
    // JSON sent where a form is wanted is left unparsed, with an OK status and no JSON error
    // stored.
    if (input.kind != BodyKind::kForm) ParseJson(input.body, request);
    return Status();
  }
  // Must follow the JSON branch: from here on only form bodies are left, and a JSON route does not
  // want them parsed.
  if (input.kind == BodyKind::kJson) return Status();  // leaves the 415
  if (media.type == "multipart" && media.subtype == "form-data") {
    return ParseMultipart(*parsed, input.body, input.owner, request);
  }
  if (media.type == "application" && media.subtype == "x-www-form-urlencoded") {
    return ParseUrlEncoded(input.body, request);
  }
  return Status();
}

}  // namespace studio_host
