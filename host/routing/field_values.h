// The header field values that request bodies are read by, as HTTP writes
// them: a media type (Content-Type) or a disposition (Content-Disposition)
// and its parameters,
//   value = token [ "/" token ] *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] )
// Names come out in lower case, quoted values unquoted.

#ifndef STUDIO_HOST_ROUTING_FIELD_VALUES_H_
#define STUDIO_HOST_ROUTING_FIELD_VALUES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace studio_host {

struct Parameter {
  std::string name;  // lower case
  std::string value;
};

struct FieldValue {
  std::string type;     // lower case: "multipart", "form-data"
  std::string subtype;  // lower case, after "/"; empty for a disposition
  std::vector<Parameter> parameters;

  // The value of the first parameter `name` (lower case); nullptr when absent.
  [[nodiscard]] const std::string* Find(std::string_view name) const;
};

// A media type: type "/" subtype and parameters; nullopt when it is none.
[[nodiscard]] std::optional<FieldValue> ParseMediaType(std::string_view text);

// A disposition type and parameters; nullopt when it is none. Browsers and
// curl send a file name's backslashes as they are (a Windows path, say),
// not as the quoted pairs of HTTP, so in a quoted value a backslash is
// literal unless a quote or another backslash follows it. A NUL in a quoted
// value stays, for the handler to refuse the name.
[[nodiscard]] std::optional<FieldValue> ParseDisposition(std::string_view text);

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_FIELD_VALUES_H_
