/*
 * Turns the command line, the environment and the config file into one Options, gathering problems
 * along the way instead of stopping at the first. CommandLine, Environment and File each build a
 * Layer that holds only what its source gave; Chosen takes a flag's entry from the strongest layer
 * that has one, and Apply hands its texts to the flag's own setter. The config path must be
 * settled from the first two layers before the file can be read. Defaults that depend on other
 * settings or on the executable's folder are filled in last.
 */
#include "host/config/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "host/config/flag_table.h"
#include "host/config/suggest.h"
#include "host/install_layout.h"
#include "host/platform.h"

namespace studio_host {
namespace {

// The texts one source gives for one row, and where they were written.
struct Given {
  std::vector<std::string> texts;
  std::string origin;  // "--port 99999", "STUDIO_HOST_PORT=abc", "FILE:3: port = abc"
  std::string base;    // the folder relative paths are taken from
};
using Layer = std::map<std::string_view, Given>;

// The names of the rows that `where` may give, after `prefix`.
std::vector<std::string> FlagNames(const char* prefix, FlagSources where) {
  std::vector<std::string> names;
  for (const Flag& flag : FlagTable()) {
    // Only kAll narrows the list, to the rows a config file may give; with another value every row
    // is named.
    if (where == FlagSources::kAll && flag.sources != FlagSources::kAll) continue;
    names.push_back(prefix + std::string(flag.name));
  }
  return names;
}

// The result starts with "; " so that it can be appended to a message as it is; with no close name
// it adds nothing.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates) {
  const std::string closest = ClosestName(typed, candidates);
  return closest.empty() ? "" : "; did you mean " + closest + "?";
}

void Declare(CLI::App& app) {
  // Unknown arguments are left in app.remaining() instead of failing the parse, so that
  // CommandLine can word the problem and suggest a name.
  app.allow_extras();
  // A value such as an absolute path stays a value: on Windows CLI11 would
  // take "/name" for a flag.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("studio-host ") + kVersion);
  app.get_formatter()->column_width(26);
  app.footer(
      "Settings come from these flags, from STUDIO_HOST_<FLAG> environment variables\n"
      "(STUDIO_HOST_PORT=9000 for --port 9000) and from the --config file (port = 9000):\n"
      "flags > environment > file > defaults. SIGHUP rereads them and applies those marked\n"
      "\"reloaded\"; a change of the others waits for the next start.\n");
  for (const Flag& flag : FlagTable()) {
    const std::string name = "--" + std::string(flag.name);
    std::string help = std::string(flag.help) + " (default: " + DefaultText(flag) +
                       (flag.live ? "; reloaded" : "") + ")";
    if (flag.value.kind == FlagValue::Kind::kSwitch) {
      // A blank option text keeps CLI11 from adding anything to the row.
      app.add_flag(name)->description(help)->option_text(" ");
    } else {
      // A missing value and a repeated flag both pass the parse, because CommandLine reports them
      // in its own words and needs to see every text.
      app.add_option(name)
          ->description(help)
          ->expected(0, 1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
          ->option_text(std::string(flag.value_name));
    }
  }
}

// The flags given on the command line. Sets `settings->help` or `version`
// when asked for.
Layer CommandLine(const SettingsSources& sources, Settings* settings) {
  Layer layer;
  CLI::App app("Loads the studio_service module and serves its routes over HTTP.", "studio-host");
  Declare(app);
  std::vector<std::string> reversed(sources.args.rbegin(), sources.args.rend());
  try {
    app.parse(reversed);  // CLI11 takes them backwards
  } catch (const CLI::CallForHelp&) {
    settings->help = true;
    settings->text = app.help();
    return layer;
  } catch (const CLI::CallForVersion& e) {
    settings->version = true;
    settings->text = std::string(e.what()) + "\n";
    return layer;
  } catch (const CLI::ParseError& e) {
    // Only this layer is given up: ReadSettings still reads the other sources, so their problems
    // are told in the same run.
    settings->problems.push_back(e.what());
    return layer;
  }
  for (const Flag& flag : FlagTable()) {
    const CLI::Option* option = app.get_option("--" + std::string(flag.name));
    // A flag that was not typed gets no entry, which lets the environment or the file decide it.
    if (option->count() == 0) continue;
    const std::string name = "--" + std::string(flag.name);
    Given given{option->results(), name, sources.start_dir};
    const bool missing = std::any_of(given.texts.begin(), given.texts.end(),
                                     [](const std::string& text) { return text.empty(); });
    // A value left out shows as an empty text or as fewer texts than uses, so both are checked. An
    // empty value typed on purpose is refused the same way.
    if (given.texts.size() < option->count() ||
        (missing && flag.value.kind != FlagValue::Kind::kSwitch)) {
      settings->problems.push_back(name + " needs a value (" + std::string(flag.value_name) + ")");
      continue;
    }
    if (given.texts.size() > 1 && flag.value.kind != FlagValue::Kind::kList) {
      settings->problems.push_back(name + " is given " + std::to_string(given.texts.size()) +
                                   " times; give it once");
      continue;
    }
    // The origin repeats what was typed: "--port 99999" for a value, plain "--quiet" for a switch
    // turned on, "--quiet=false" for one given another text. A list shows its last text only.
    if (flag.value.kind != FlagValue::Kind::kSwitch) {
      given.origin += " " + given.texts.back();
    } else if (given.texts.front() != "true") {
      given.origin += "=" + given.texts.front();
    }
    // The key is a view of the name in the flag table, so the table's text must outlive the layer.
    layer[flag.name] = std::move(given);
  }
  bool after_unknown_flag = false;
  for (const std::string& extra : app.remaining()) {
    if (extra.rfind('-', 0) == 0) {
      const std::string typed = extra.substr(0, extra.find('='));
      settings->problems.push_back(
          "unknown flag " + typed +
          DidYouMean(typed, FlagNames("--", FlagSources::kCommandLineOnly)));
      // In `--prot 9000` the word 9000 most likely belongs to the unknown flag, so it is passed
      // over and one mistake gives one message. `--prot=9000` carries its value already, and a
      // bare word after it is reported.
      after_unknown_flag = extra.find('=') == std::string::npos;
    } else if (!after_unknown_flag) {
      settings->problems.push_back("unexpected argument " + extra +
                                   ": studio-host takes flags only (see --help)");
    } else {
      after_unknown_flag = false;  // the value of the flag above
    }
  }
  return layer;
}

// The STUDIO_HOST_ variables; unknown ones are warned about.
Layer Environment(const SettingsSources& sources, Settings* settings) {
  Layer layer;
  std::vector<std::string> known;
  for (const Flag& flag : FlagTable()) {
    if (flag.sources != FlagSources::kCommandLineOnly) known.push_back(EnvironmentName(flag.name));
  }
  for (const auto& [name, value] : sources.environment) {
    if (name.rfind(kEnvironmentPrefix, 0) != 0) continue;
    const Flag* flag = nullptr;
    for (const Flag& row : FlagTable()) {
      // Each row's name is turned into its variable name and compared exactly, so the case must
      // match. A flag of the command line only finds no row here and ends in the warning below.
      if (row.sources != FlagSources::kCommandLineOnly && EnvironmentName(row.name) == name)
        flag = &row;
    }
    if (flag == nullptr) {
      settings->warnings.push_back("the environment variable " + name +
                                   " is no setting of studio-host and is ignored" +
                                   DidYouMean(name, known));
      continue;
    }
    // A variable set to an empty value still makes an entry, and so hides what the config file
    // says.
    layer[flag->name] = Given{{value}, name + "=" + value, sources.start_dir};
  }
  return layer;
}

// The key of a line of a config file, as CLI11 reads it: the text before
// `=` without quotes; empty for comments, sections and blank lines.
std::string KeyOfLine(std::string line) {
  CLI::detail::trim(line);
  if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') return "";
  // Without a `=` the find gives npos and the whole line is the key, as for a bare `quiet`.
  std::string key = CLI::detail::trim_copy(line.substr(0, line.find('=')));
  CLI::detail::remove_quotes(key);
  return key;
}

// `text` with each line's comment taken out: a `#` outside a quoted string
// and all after it. CLI11 cuts a value at its first `#` even inside quotes,
// which turned `root = "/srv/lib#2"` into another path. A quote opens a
// string only where a value starts (after `=`, `[` or `,`), so that the
// apostrophe of `realm = Bob's  # owner` is text as it was.
std::string WithoutComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;             // the quote of the string being read, 0 outside one
  bool value_starts = false;  // only spaces since `=`, `[` or `,`
  bool comment = false;
  // For `root = "/srv/lib#2" # disk` the `=` marks the start of a value, the quote opens a string,
  // the first `#` is kept as part of it, and the second, after the closing quote, starts the
  // comment.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      // A string left open ends with its line, so one stray quote cannot hide the comments of the
      // lines below. The line end itself is copied, even after a comment.
      quote = 0;
      value_starts = comment = false;
    } else if (comment) {
      continue;
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (quote == '"' && c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
        // The backslash goes out here and the character after it at the end of the loop, which is
        // why that line copies text[i] and not `c`. Single-quoted strings take a backslash as
        // plain text.
        out += c;
        ++i;  // an escaped quote ends no string
      }
    } else if (c == '#') {
      comment = true;
      continue;
    } else if (value_starts && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == '=' || c == '[' || c == ',') {
      value_starts = true;
    } else if (c != ' ' && c != '\t') {
      value_starts = false;
    }
    out += text[i];
  }
  return out;
}

// The settings of the config file at `path` (absolute), read by CLI11.
Layer File(const std::string& path, Settings* settings) {
  Layer layer;
  // Binary mode leaves CRLF line ends alone; the carriage return is trimmed off where a line's key
  // or text is taken.
  std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
  if (!in) {
    settings->problems.push_back(path + ": cannot read the config file: " + std::strerror(errno));
    return layer;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<CLI::ConfigItem> items;
  try {
    CLI::ConfigTOML toml;
    toml.comment('\0');  // comments are gone already, quotes kept in mind
    std::istringstream uncommented(WithoutComments(text.str()));
    items = toml.from_config(uncommented);
  } catch (const CLI::Error& e) {
    settings->problems.push_back(path + ": " + e.what());
    return layer;
  }
  std::vector<std::string> lines;
  // Split from the text with its comments, so that a message quotes the line as the user wrote it.
  std::istringstream again(text.str());
  for (std::string line; std::getline(again, line);) lines.push_back(line);
  const std::string base = platform::PathToUtf8(platform::PathFromUtf8(path).parent_path());
  const std::vector<std::string> keys = FlagNames("", FlagSources::kAll);
  std::map<std::string, std::size_t> first_line;
  std::size_t cursor = 0;
  for (const CLI::ConfigItem& item : items) {
    if (item.name == "++" || item.name == "--") continue;  // a section opens or closes
    std::size_t at = cursor;
    while (at < lines.size() && KeyOfLine(lines[at]) != item.name) ++at;
    if (at == lines.size()) at = cursor;  // not found again; point at where reading stood
    cursor = std::min(at + 1, lines.size());
    // The cursor can stand past the last line; then there is no line to quote and the name stands
    // in.
    std::string written = CLI::detail::trim_copy(at < lines.size() ? lines[at] : item.name);
    const std::string where = path + ":" + std::to_string(at + 1);
    const std::string origin = where + ": " + written;
    const std::string key = item.fullname();
    // A key inside a section has parents and is never a setting, even when its last name is one:
    // `port` under `[net]` is refused as net.port.
    const Flag* flag = item.parents.empty() ? FindFlag(item.name) : nullptr;
    if (flag == nullptr) {
      settings->problems.push_back(origin + ": no setting is called " + key +
                                   DidYouMean(key, keys));
      continue;
    }
    if (flag->sources != FlagSources::kAll) {
      settings->problems.push_back(origin + ": " + key +
                                   " is given on the command line or in the environment only");
      continue;
    }
    if (const auto seen = first_line.find(key); seen != first_line.end()) {
      settings->problems.push_back(origin + ": " + key + " is given again (first on line " +
                                   std::to_string(seen->second) + ")");
      continue;
    }
    // Noted before the number of values is checked, so that a later repeat is still reported when
    // this first line is itself refused.
    first_line[key] = at + 1;
    // `port = [80, 81]` gives two inputs and is refused here; only list flags may have several, or
    // none.
    if (item.inputs.size() != 1 && flag->value.kind != FlagValue::Kind::kList) {
      settings->problems.push_back(origin + ": " + key + " takes one value");
      continue;
    }
    layer[flag->name] = Given{item.inputs, origin, base};
  }
  return layer;
}

// The first layer with an entry wins whole: a list given as flags replaces the file's list and is
// not joined to it. Returns null when no source gave the flag, which leaves its default.
const Given* Chosen(std::string_view name, const Layer& command_line, const Layer& environment,
                    const Layer& file) {
  for (const Layer* layer : {&command_line, &environment, &file}) {
    if (const auto it = layer->find(name); it != layer->end()) return &it->second;
  }
  return nullptr;
}

void Apply(const Flag& flag, const Given& given, Options* options,
           std::vector<std::string>* problems) {
  // The setter returns an empty text on success; otherwise its words follow the origin, as in
  // "STUDIO_HOST_PORT=abc: ...".
  const std::string problem = flag.value.set(given.texts, given.base, options);
  if (!problem.empty()) problems->push_back(given.origin + ": " + problem);
}

}  // namespace

const char kVersion[] = STUDIO_VERSION;

Settings ReadSettings(const SettingsSources& sources) {
  Settings settings;
  Options& options = settings.options;
  const Layer command_line = CommandLine(sources, &settings);
  // Returns before the other sources are read, so a broken variable or config file cannot keep
  // --help from printing.
  if (settings.help || settings.version) return settings;
  const Layer environment = Environment(sources, &settings);

  Layer file;
  // `file` is still empty here, so only a flag or a variable can name the config file.
  if (const Given* config = Chosen("config", command_line, environment, file)) {
    Apply(*FindFlag("config"), *config, &options, &settings.problems);
    if (!options.config_file.empty()) file = File(options.config_file, &settings);
  }

  // Set before the loop, so that a root from any source replaces it.
  options.root = sources.start_dir;
  for (const Flag& flag : FlagTable()) {
    // Applied above already; a second time would report a bad path twice.
    if (flag.name == "config") continue;
    if (const Given* given = Chosen(flag.name, command_line, environment, file)) {
      Apply(flag, *given, &options, &settings.problems);
    }
  }

  const Given* quiet = Chosen("quiet", command_line, environment, file);
  const Given* access_log = Chosen("access-log", command_line, environment, file);
  // Tests the value of quiet, not its presence, so a quiet given but turned off may stand beside
  // an access log. Reading quiet->origin relies on Options leaving quiet off unless a source turns
  // it on.
  if (options.quiet && access_log != nullptr) {
    settings.problems.push_back(quiet->origin + " and " + access_log->origin +
                                ": give either --quiet or --access-log");
  }

  // True when exactly one of the two is empty.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    settings.problems.push_back("--tls-cert and --tls-key go together: give both, or neither");
  }

  if (options.module_path.empty()) options.module_path = DefaultModulePath(sources.executable_dir);
  // Must follow the loop, since it builds on the final root: /srv/lib gives /srv/lib/static.
  if (options.static_folder.empty()) {
    options.static_folder = platform::PathToUtf8(platform::PathFromUtf8(options.root) / "static");
  }
  // Noted before the default is filled in; afterwards a default folder and a chosen one look the
  // same.
  options.page_folder_is_default = options.page_folder.empty();
  if (options.page_folder_is_default) {
    options.page_folder = DefaultPageFolder(sources.executable_dir);
  }
  // 0 stands for no number chosen. hardware_concurrency may itself return 0 when it cannot tell,
  // hence at least one thread.
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  return settings;
}

// Builds the same app through Declare as CommandLine does, so both give the same text, and parses
// nothing.
std::string HelpText() {
  CLI::App app("Loads the studio_service module and serves its routes over HTTP.", "studio-host");
  Declare(app);
  return app.help();
}

}  // namespace studio_host
