/*
 * Parses header values made of a type, or a type/subtype, followed by ;name=value parameters. Both
 * public parsers call Parse, which moves a Scanner once over the text from left to right and
 * returns nothing as soon as something is out of place. Type, subtype and parameter names are
 * lowercased, while parameter values keep their case.
 */
#include "host/routing/field_values.h"

#include <cctype>

namespace studio_host {
namespace {

bool IsTokenChar(char c) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  // The cast is needed because isalnum is undefined for the negative values that bytes from 0x80
  // up have where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         kMarks.find(c) != std::string_view::npos;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A cursor over text it does not own; a Take or Token that fails leaves the position where it was.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool done() const { return at_ == text_.size(); }
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  std::optional<std::string_view> Token() {
    const std::size_t from = at_;
    while (at_ < text_.size() && IsTokenChar(text_[at_])) ++at_;
    if (at_ == from) return std::nullopt;
    return text_.substr(from, at_ - from);
  }
  // After the opening quote, to the closing one.
  std::optional<std::string> Quoted(bool lone_backslashes_literal) {
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char next = text_[at_];
      // The next character is not consumed here, so the following round copies it. With the flag,
      // C:\tmp\\x gives C:\tmp\x; without it, C:tmp\x.
      if (lone_backslashes_literal && next != '"' && next != '\\') {
        out.push_back('\\');
        continue;
      }
      out.push_back(next);
      ++at_;
    }
    return std::nullopt;  // no closing quote
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<FieldValue> Parse(std::string_view text, bool with_subtype,
                                bool lone_backslashes_literal) {
  Scanner scan(text);
  FieldValue value;
  scan.SkipSpace();
  const auto type = scan.Token();
  if (!type) return std::nullopt;
  value.type = Lower(*type);
  if (with_subtype) {
    if (!scan.Take('/')) return std::nullopt;
    const auto subtype = scan.Token();
    if (!subtype) return std::nullopt;
    value.subtype = Lower(*subtype);
  }
  for (;;) {
    scan.SkipSpace();
    if (scan.done()) return value;
    if (!scan.Take(';')) return std::nullopt;
    scan.SkipSpace();
    // The second semicolon is only peeked at, for the next round to take: text/html;
    // ;charset=UTF-8; yields the one parameter charset.
    if (scan.done() || scan.Peek(';')) continue;  // an empty parameter
    const auto name = scan.Token();
    if (!name || !scan.Take('=')) return std::nullopt;
    Parameter parameter{Lower(*name), {}};
    if (scan.Take('"')) {
      auto quoted = scan.Quoted(lone_backslashes_literal);
      if (!quoted) return std::nullopt;
      parameter.value = std::move(*quoted);
    } else {
      const auto token = scan.Token();
      if (!token) return std::nullopt;
      parameter.value = std::string(*token);
    }
    value.parameters.push_back(std::move(parameter));
  }
}

}  // namespace

// Compares exactly, so `name` must be lowercase to match what Parse stored; of repeated names the
// first is found. The pointer is into `parameters` and lasts no longer than that element.
const std::string* FieldValue::Find(std::string_view name) const {
  for (const Parameter& parameter : parameters) {
    if (parameter.name == name) return &parameter.value;
  }
  return nullptr;
}

std::optional<FieldValue> ParseMediaType(std::string_view text) { return Parse(text, true, false); }

std::optional<FieldValue> ParseDisposition(std::string_view text) {
  return Parse(text, false, true);
}

}  // namespace studio_host
