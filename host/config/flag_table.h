// The one table of studio-host's settings. Each row is a flag --NAME, the
// environment variable STUDIO_HOST_NAME (dashes as underscores, upper case)
// and the key NAME of the config file; --help, the man page, the config
// template, --check-config and the reload on SIGHUP all follow it.

#ifndef STUDIO_HOST_CONFIG_FLAG_TABLE_H_
#define STUDIO_HOST_CONFIG_FLAG_TABLE_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/config/options.h"

namespace studio_host {

// How the texts given for one flag become its member of Options.
struct FlagValue {
  // What the config file writes: true or false, a quoted string, a bare
  // number, or an array of strings.
  enum class Kind { kSwitch, kText, kNumber, kList };
  Kind kind = Kind::kText;
  // Sets the member from the texts given (one, but for kList). `base` is the
  // folder a relative path is taken from. Returns why a text is no value of
  // the flag ("not a port (1-65535)"), or empty.
  std::function<std::string(const std::vector<std::string>& texts, const std::string& base,
                            Options* options)>
      set;
  // The member as text: the default that --help shows, and what a reload
  // compares.
  std::function<std::string(const Options& options)> show;
  // Names a file that --check-config opens for reading.
  bool names_file = false;
};

// Where a flag may be given.
enum class FlagSources {
  kAll,             // command line, environment and config file
  kNotInFile,       // command line and environment (--config itself)
  kCommandLineOnly  // a request of one run (--check-config)
};

struct Flag {
  std::string_view name;        // without the dashes: "max-body-mb"
  std::string_view value_name;  // as --help shows it: "N", "DIR"; empty for a switch
  std::string_view help;
  FlagValue value;
  // The default as shown, where the value of a default Options does not say
  // it ("hardware concurrency").
  std::string_view default_text = {};
  // A reload (SIGHUP) applies a change while serving; other changes wait for
  // the next start, and the reload says so.
  bool live = false;
  FlagSources sources = FlagSources::kAll;
};

// The rows, in the order --help lists them. `root` comes first: the paths
// of other rows may be relative to it.
[[nodiscard]] const std::vector<Flag>& FlagTable();
[[nodiscard]] const Flag* FindFlag(std::string_view name);

// STUDIO_HOST_MAX_BODY_MB for "max-body-mb".
[[nodiscard]] std::string EnvironmentName(std::string_view flag);
inline constexpr std::string_view kEnvironmentPrefix = "STUDIO_HOST_";

// The default shown for `flag`.
[[nodiscard]] std::string DefaultText(const Flag& flag);

// ---- Values of rows -------------------------------------------------------

// Which folder a relative path is taken from.
enum class RelativeTo {
  kOrigin,  // the working directory at start, or the config file's folder
  kRoot,    // the library root
};

// A switch: given alone on the command line, true or false elsewhere.
[[nodiscard]] FlagValue Switch(bool Options::*member);
// Text that must not be empty.
[[nodiscard]] FlagValue Text(std::string Options::*member);
// A path, made absolute.
[[nodiscard]] FlagValue Path(std::string Options::*member, RelativeTo relative_to);
// A path of a file that must be readable (--check-config opens it).
[[nodiscard]] FlagValue ReadableFile(std::string Options::*member, RelativeTo relative_to);
// One of `choices`.
[[nodiscard]] FlagValue OneOf(std::string Options::*member,
                              std::initializer_list<std::string_view> choices);
// Texts, each given once or more, or comma-separated; none may be empty.
[[nodiscard]] FlagValue List(std::vector<std::string> Options::*member);
// A TCP port; 0 picks a free one.
[[nodiscard]] FlagValue Port(std::uint16_t Options::*member);

// A whole number from `min` to `max`.
[[nodiscard]] std::string ParseWhole(const std::string& text, std::uint64_t min, std::uint64_t max,
                                     std::uint64_t* value);
template <typename T>
[[nodiscard]] FlagValue Whole(T Options::*member, std::uint64_t min, std::uint64_t max) {
  FlagValue value;
  value.kind = FlagValue::Kind::kNumber;
  value.set = [member, min, max](const std::vector<std::string>& texts, const std::string&,
                                 Options* options) {
    std::uint64_t number = 0;
    std::string problem = ParseWhole(texts.front(), min, max, &number);
    if (problem.empty()) options->*member = static_cast<T>(number);
    return problem;
  };
  value.show = [member](const Options& options) { return std::to_string(options.*member); };
  return value;
}

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_FLAG_TABLE_H_
