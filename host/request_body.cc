/*
 * Fills a studio::Request from raw body bytes, with the media type choosing the parser. ParseBody
 * hands the body to ParseJson, ParseUrlEncoded or ParseMultipart, which write their results
 * straight into the request. Their failures travel differently: a JSON error is stored in the
 * request and the status stays OK, while a multipart error comes back as the returned status, with
 * the fields of earlier parts already added. A missing, unparsable or unhandled type returns OK
 * and leaves the request untouched.
 */
#include "host/request_body.h"

#include <string>

#include <restinio/helpers/http_field_parsers/content-disposition.hpp>
#include <restinio/helpers/http_field_parsers/content-type.hpp>
#include <restinio/helpers/multipart_body.hpp>

#include "host/router.h"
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
  // The size test keeps the subtraction from wrapping: "xml" against "+json" is 3 against 5 and
  // stops here.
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

void ParseUrlEncoded(std::string_view body, studio::Request* request) {
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Without another '&' the rest becomes empty and ends the loop. "a=1&&b" yields "a=1", an
    // empty pair that is skipped, and "b" with an empty value.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Decoding waits until the pair is split, so an encoded %26 or %3D stays part of the text;
    // UTF-8 repair comes last because escapes can decode to ill-formed bytes.
    request->add_form(studio::utf8::ReplaceInvalid(PercentDecode(name, true)),
                      studio::utf8::ReplaceInvalid(PercentDecode(value, true)));
  }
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
    // Of an escape, both characters are copied and ++i steps over the second, so it cannot start
    // an escape of its own. A lone backslash, also one at the very end, is doubled, and the
    // quoted-string parser then turns it back into one: C:\dir becomes C:\\dir here.
    if (i + 1 < field.size() && (field[i + 1] == '"' || field[i + 1] == '\\')) {
      out += field[++i];
    } else {
      out += '\\';
    }
  }
  return out;
}

// The file name of a Content-Disposition: "filename", else the UTF-8 form
// of an RFC 5987 "filename*".
std::optional<std::string> FileName(const hfp::content_disposition_value_t& disposition) {
  if (auto plain = hfp::find_first(disposition.parameters, "filename")) {
    return std::string(*plain);
  }
  if (auto extended = hfp::find_first(disposition.parameters, "filename*")) {
    std::string_view text = *extended;
    const std::size_t first = text.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
    // For UTF-8'en'a%20b the quotes are at 5 and 8, and "a%20b" is decoded. With fewer than two
    // quotes the name is empty rather than absent, so the part still counts as a file.
    if (second == std::string_view::npos) return std::string();
    return PercentDecode(text.substr(second + 1), false);
  }
  return std::nullopt;
}

Status ParseMultipart(const hfp::content_type_value_t& content_type, std::string_view body,
                      const std::shared_ptr<const void>& owner, studio::Request* request) {
  const auto boundary = hfp::find_first(content_type.media_type.parameters, "boundary");
  // check_boundary_value returns an error when there is one, so a true result here means the
  // boundary is bad.
  if (!boundary || mp::check_boundary_value(*boundary)) {
    return Status::InvalidArgument("multipart body without a valid boundary");
  }
  const std::string delimiter = "--" + std::string(*boundary);
  const auto parts = mp::split_multipart_body(body, delimiter);
  if (parts.empty()) {
    // A form with no fields at all is only the closing delimiter.
    const std::string closing = delimiter + "--";
    // substr clamps to the body's length, so a shorter body simply compares unequal. With boundary
    // "x" the body must start with "--x--".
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
    auto disposition =
        hfp::content_disposition_value_t::try_parse(KeepLoneBackslashes(*disposition_field));
    if (!disposition || disposition->value != "form-data") {
      return Status::InvalidArgument("multipart part with a bad Content-Disposition");
    }
    auto name = hfp::find_first(disposition->parameters, "name");
    if (!name) return Status::InvalidArgument("multipart part without a name");
    std::string field_name = studio::utf8::ReplaceInvalid(*name);
    std::string_view content(parsed->body.data(), parsed->body.size());
    if (std::optional<std::string> file_name = FileName(*disposition)) {
      std::string name = studio::utf8::ReplaceInvalid(*file_name);
      // content is a view into the body: with an owner the file is given that owner too, without
      // one the bytes are copied so that they outlive the body. File bytes are kept as sent,
      // unlike text fields.
      request->add_file(std::move(field_name),
                        owner ? studio::UploadedFile(std::move(name), owner, content)
                              : studio::UploadedFile(std::move(name), std::string(content)));
    } else {
      request->add_form(std::move(field_name), studio::utf8::ReplaceInvalid(content));
    }
  }
  return Status();
}

}  // namespace

Status ParseBody(std::string_view content_type, std::string_view body, studio::Request* request) {
  // The null owner is what makes ParseMultipart copy file bytes.
  return ParseBody(content_type, body, nullptr, request);
}

Status ParseBody(std::string_view content_type, std::string_view body,
                 const std::shared_ptr<const void>& body_owner, studio::Request* request) {
  if (content_type.empty()) return Status();
  auto parsed = hfp::content_type_value_t::try_parse(content_type);
  if (!parsed) return Status();  // an unknown body is nobody's business
  const auto& media = parsed->media_type;
  if (EqualsCaseless(media.type, "application") &&
      (EqualsCaseless(media.subtype, "json") || EndsWithCaseless(media.subtype, "+json"))) {
    ParseJson(body, request);
    return Status();
  }
  if (EqualsCaseless(media.type, "multipart") && EqualsCaseless(media.subtype, "form-data")) {
    return ParseMultipart(*parsed, body, body_owner, request);
  }
  if (EqualsCaseless(media.type, "application") &&
      EqualsCaseless(media.subtype, "x-www-form-urlencoded")) {
    ParseUrlEncoded(body, request);
  }
  return Status();
}

}  // namespace studio_host
