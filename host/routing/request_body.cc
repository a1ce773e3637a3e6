#include "host/routing/request_body.h"

#include <algorithm>
#include <optional>
#include <string>

#include <restinio/helpers/http_field_parsers/content-disposition.hpp>
#include <restinio/helpers/http_field_parsers/content-type.hpp>
#include <restinio/helpers/multipart_body.hpp>

#include "host/routing/router.h"
#include "studio/json/reader.h"
#include "studio/json/utf8.h"

namespace studio_host {
namespace {

namespace hfp = restinio::http_field_parsers;
namespace mp = restinio::multipart_body;
using studio::Status;

bool EqualsCaseless(std::string_view a, std::string_view b) {
  return restinio::impl::is_equal_caseless(a, b);
}

bool EndsWithCaseless(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsCaseless(text.substr(text.size() - suffix.size()), suffix);
}

void ParseJson(std::string_view body, studio::Request* request) {
  studio::Result<studio::json::Value> value = studio::json::Parse(body);
  if (value.ok()) {
    request->set_json(std::move(value).value());
  } else {
    request->set_json_error({400, "Failed to decode JSON object: " + value.message()});
  }
}

// `text` when it is UTF-8, else the failure naming `what`.
Status CheckUtf8(std::string_view text, const char* what) {
  if (studio::utf8::IsValid(text)) return Status();
  return Status::InvalidArgument(std::string(what) + " is not UTF-8");
}

Status ParseUrlEncoded(std::string_view body, studio::Request* request) {
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name = PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    if (Status utf8 = CheckUtf8(name, "a form field name"); !utf8.ok()) return utf8;
    if (Status utf8 = CheckUtf8(value, "a form field"); !utf8.ok()) return utf8;
    request->add_form(std::move(name), std::move(value));
  }
  return Status();
}

// Browsers and curl send a file name's backslashes as they are (a Windows
// path, say), not as the quoted pairs of HTTP, so a backslash stays literal
// unless it escapes a quote or another backslash, as older clients send.
std::string KeepLoneBackslashes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    out += field[i];
    if (field[i] != '\\') continue;
    if (i + 1 < field.size() && (field[i + 1] == '"' || field[i + 1] == '\\')) {
      out += field[++i];
    } else {
      out += '\\';
    }
  }
  return out;
}

// A NUL cannot pass the field parser, yet a file name holding one must
// reach the handler as the unusable name it is: it travels as 0xFF, a byte
// that UTF-8 never holds. A field that holds 0xFF already is not UTF-8 and
// is refused for that; its NULs travel as they are and fail the parse.
constexpr char kNulStandIn = '\xFF';

// `field` with its NULs as kNulStandIn, when it holds no kNulStandIn.
bool HideNuls(std::string* field) {
  if (field->find(kNulStandIn) != std::string::npos) return false;
  std::replace(field->begin(), field->end(), '\0', kNulStandIn);
  return true;
}

std::string NulsBack(std::string_view text, bool hidden) {
  std::string out(text);
  if (hidden) std::replace(out.begin(), out.end(), kNulStandIn, '\0');
  return out;
}

// ISO-8859-1 text as UTF-8.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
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
  const std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view charset = text.substr(0, first);
  std::string value = PercentDecode(text.substr(second + 1), false);
  if (EqualsCaseless(charset, "utf-8")) return value;
  if (EqualsCaseless(charset, "iso-8859-1")) return Latin1ToUtf8(value);
  return std::nullopt;
}

// The file name of a Content-Disposition: "filename*" when it can be read,
// else "filename"; empty (an unusable name) for a "filename*" alone that
// cannot be read.
std::optional<std::string> FileName(const hfp::content_disposition_value_t& disposition,
                                    bool nuls_hidden) {
  const auto extended = hfp::find_first(disposition.parameters, "filename*");
  if (extended) {
    if (std::optional<std::string> name = ExtendedValue(*extended)) return name;
  }
  if (auto plain = hfp::find_first(disposition.parameters, "filename")) {
    return NulsBack(*plain, nuls_hidden);
  }
  if (extended) return std::string();
  return std::nullopt;
}

Status ParseMultipart(const hfp::content_type_value_t& content_type, std::string_view body,
                      const std::shared_ptr<const void>* owner, studio::Request* request) {
  const auto boundary = hfp::find_first(content_type.media_type.parameters, "boundary");
  if (!boundary || mp::check_boundary_value(*boundary)) {
    return Status::InvalidArgument("multipart body without a valid boundary");
  }
  const std::string delimiter = "--" + std::string(*boundary);
  const auto parts = mp::split_multipart_body(body, delimiter);
  if (parts.empty()) {
    // A form with no fields at all is only the closing delimiter.
    const std::string closing = delimiter + "--";
    if (body.substr(0, closing.size()) == closing) return Status();
    return Status::InvalidArgument("malformed multipart body");
  }
  for (restinio::string_view_t part : parts) {
    auto parsed = mp::try_parse_part(part);
    if (!parsed) return Status::InvalidArgument("malformed multipart part");
    const auto disposition_field =
        parsed->fields.opt_value_of(restinio::http_field::content_disposition);
    if (!disposition_field)
      return Status::InvalidArgument("multipart part without Content-Disposition");
    std::string field = KeepLoneBackslashes(*disposition_field);
    const bool nuls_hidden = HideNuls(&field);
    auto disposition = hfp::content_disposition_value_t::try_parse(field);
    if (!disposition || disposition->value != "form-data") {
      return Status::InvalidArgument("multipart part with a bad Content-Disposition");
    }
    auto name = hfp::find_first(disposition->parameters, "name");
    if (!name) return Status::InvalidArgument("multipart part without a name");
    std::string field_name = NulsBack(*name, nuls_hidden);
    if (Status utf8 = CheckUtf8(field_name, "a multipart part name"); !utf8.ok()) return utf8;
    std::string_view content(parsed->body.data(), parsed->body.size());
    if (std::optional<std::string> file_name = FileName(*disposition, nuls_hidden)) {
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

// `content_type` without its empty parameters (";" with nothing but
// white space before the next ";" or the end), which HTTP allows
// (`application/json;`) and RESTinio's parser refuses. Quoted strings are
// copied as they are.
std::string WithoutEmptyParameters(std::string_view content_type) {
  std::string out;
  out.reserve(content_type.size());
  bool quoted = false;
  for (std::size_t i = 0; i < content_type.size(); ++i) {
    const char c = content_type[i];
    if (quoted) {
      out += c;
      if (c == '\\' && i + 1 < content_type.size()) {
        out += content_type[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == ';') {
      std::size_t next = i + 1;
      while (next < content_type.size() &&
             (content_type[next] == ' ' || content_type[next] == '\t'))
        ++next;
      if (next == content_type.size() || content_type[next] == ';') continue;  // empty
    }
    quoted = c == '"';
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

bool IsJson(const hfp::media_type_value_t& media) {
  return EqualsCaseless(media.type, "application") &&
         (EqualsCaseless(media.subtype, "json") || EndsWithCaseless(media.subtype, "+json"));
}

}  // namespace

bool IsJsonType(std::string_view content_type) {
  auto parsed = hfp::content_type_value_t::try_parse(WithoutEmptyParameters(content_type));
  return parsed && IsJson(parsed->media_type);
}

Status ParseBody(std::string_view content_type, std::string_view body, studio::Request* request) {
  return ParseBody(BodyInput{content_type, body}, request);
}

Status ParseBody(const BodyInput& input, studio::Request* request) {
  using studio::BodyKind;
  if (input.content_type.empty()) return Status();
  auto parsed = hfp::content_type_value_t::try_parse(WithoutEmptyParameters(input.content_type));
  if (!parsed) return Status();  // an unknown body is nobody's business
  const auto& media = parsed->media_type;
  if (IsJson(media)) {
    if (input.kind != BodyKind::kForm) ParseJson(input.body, request);
    return Status();
  }
  if (input.kind == BodyKind::kJson) return Status();  // leaves the 415
  if (EqualsCaseless(media.type, "multipart") && EqualsCaseless(media.subtype, "form-data")) {
    return ParseMultipart(*parsed, input.body, input.owner, request);
  }
  if (EqualsCaseless(media.type, "application") &&
      EqualsCaseless(media.subtype, "x-www-form-urlencoded")) {
    return ParseUrlEncoded(input.body, request);
  }
  return Status();
}

}  // namespace studio_host
