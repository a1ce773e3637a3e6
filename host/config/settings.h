// Reading studio-host's settings from its three sources: flags win over
// STUDIO_HOST_<FLAG> environment variables, which win over the config file
// (--config), which wins over the defaults. Every problem names what the
// user wrote: the flag, the variable, or the file and line.

#ifndef STUDIO_HOST_CONFIG_SETTINGS_H_
#define STUDIO_HOST_CONFIG_SETTINGS_H_

#include <string>
#include <utility>
#include <vector>

#include "host/config/options.h"

namespace studio_host {

// What the settings are read from.
struct SettingsSources {
  std::vector<std::string> args;  // after the program name
  // Every variable of the environment as (name, value), in UTF-8; only
  // those starting with STUDIO_HOST_ are looked at.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string start_dir;       // the working directory at start, absolute
  std::string executable_dir;  // where the defaults of --module and --page-folder are found
};

struct Settings {
  Options options;
  // --help or --version was given; `text` is what to print.
  bool help = false;
  bool version = false;
  std::string text;
  // One line each, without a line end. The settings hold only when there
  // is no problem; warnings (unknown STUDIO_HOST_ variables) do not stop a
  // start.
  std::vector<std::string> problems;
  std::vector<std::string> warnings;

  [[nodiscard]] bool ok() const { return problems.empty(); }
};

// Reads the settings from `sources`. Relative paths are taken from the
// working directory at start, in the config file from the file's folder,
// and --static-folder from the library root.
[[nodiscard]] Settings ReadSettings(const SettingsSources& sources);

// What --help prints.
[[nodiscard]] std::string HelpText();

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_SETTINGS_H_
