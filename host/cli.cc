/*
 * Turns the command line and the environment into a filled Options. ParseOptions sets up a CLI11
 * app, DeclareFlags binds flags to fields of the Options, and the parse writes values straight
 * into those fields. The same declarations produce the help text, with defaults taken from a
 * field's initial value or given as words. Bad input comes back as a Status, while help and
 * version requests come back as Options carrying the text to print. Defaults that depend on
 * folders or on the machine are filled in only after a successful parse.
 */
#include "host/cli.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include <CLI/CLI.hpp>

#include "host/install_layout.h"
#include "host/platform.h"

namespace studio_host {
namespace {

using studio::Result;
using studio::Status;

// CLI11 takes an empty string from a validator as success and anything else as the error message.
const CLI::Validator kNonEmpty(
    [](const std::string& value) { return value.empty() ? std::string("must not be empty") : ""; },
    "NONEMPTY");

// The environment variable of a flag: --max-body-mb is STUDIO_HOST_MAX_BODY_MB.
std::string EnvName(const char* flag) {
  // The name must start with two dashes, since the loop begins at its third character.
  std::string name = "STUDIO_HOST_";
  for (const char* c = flag + 2; *c != '\0'; ++c) {
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    name += *c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  return name;
}

// One row of the flag table: the flag, its value's name, its help and, when
// the option's initial value does not say it, the text of its default.
template <typename T>
CLI::Option* Flag(CLI::App& app, const char* flag, T& value, const char* value_name,
                  const std::string& help, const char* default_text = nullptr) {
  CLI::Option* option = app.add_option(flag, value, help)->envname(EnvName(flag));
  // This stores the bound field's current value as the default text, so it must run before
  // get_default_str() and before anything is parsed into the field.
  option->capture_default_str();
  const std::string shown = default_text != nullptr ? default_text : option->get_default_str();
  option->description(help + " (default: " + shown + ")");
  option->option_text(value_name);
  return option;
}

// A flag without a value: off unless given.
CLI::Option* Switch(CLI::App& app, const char* flag, bool& value, const std::string& help) {
  // A blank option text keeps CLI11 from listing the environment variable
  // and exclusions in the row, as Flag's value names do.
  return app.add_flag(flag, value, help + " (default: off)")
      ->envname(EnvName(flag))
      ->option_text(" ");
}

// A flag that may be given more than once: each time, and each
// comma-separated item, adds a value.
CLI::Option* Repeatable(CLI::Option* option) {
  // Overrides the Throw policy that ParseOptions sets for all options. Without extra arguments
  // each occurrence takes just one, which the delimiter then splits: "--server-name a,b
  // --server-name c" yields a, b and c.
  return option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false)
      ->delimiter(',');
}

// The flag table.
void DeclareFlags(CLI::App& app, Options& o) {
  using U64 = std::uint64_t;
  // The options keep references to the fields of `o`, so it has to outlive the parse.
  Flag(app, "--host", o.host, "ADDR", "address to listen on")->check(kNonEmpty);
  // No range check is needed: the field is a uint16_t, and a number that does not fit it, such as
  // 65536, fails the conversion.
  Flag(app, "--port", o.port, "N", "port; 0 picks a free one");
  // The temporary string behind c_str() lives until the end of the full statement, and Flag copies
  // the text before that.
  Flag(app, "--module", o.module_path, "PATH", "the route module",
       (std::string(platform::kModuleFileName) + " beside the executable, else in " +
        kModuleDirFromExecutable + " from it (installed)")
           .c_str())
      ->check(kNonEmpty);
  Flag(app, "--static-folder", o.static_folder, "DIR",
       "the application's static folder, reported to handlers as an absolute path",
       "<working directory>/static")
      ->check(kNonEmpty);
  // The range applies to given values only. The field's initial 0 lies outside it and so can only
  // mean "not given", which ParseOptions resolves later.
  Flag(app, "--threads", o.threads, "N",
       "event loops serving connections, and as many threads each for reading and for writing "
       "handlers that may block",
       "hardware concurrency")
      ->check(CLI::Range(1u, 1024u));
  // The upper bound of 2^20 MiB is 2^40 bytes, so a conversion to bytes stays far inside 64 bits.
  Flag(app, "--max-body-mb", o.max_body_mb, "N", "request bodies above this many MiB get 413")
      ->check(CLI::Range(U64{1}, U64{1} << 20));
  // A day at most keeps the durations far from overflow.
  Flag(app, "--read-timeout", o.read_timeout_s, "S",
       "seconds a client has to send one whole request; an idle keep-alive connection is "
       "closed after as long")
      ->check(CLI::Range(U64{1}, U64{86400}));
  Flag(app, "--write-timeout", o.write_timeout_s, "S",
       "seconds a client has to take one whole answer")
      ->check(CLI::Range(U64{1}, U64{86400}));
  Flag(app, "--max-connections", o.max_connections, "N",
       "connections served at once; more wait in the listen backlog")
      ->check(CLI::Range(U64{1}, U64{1} << 20));
  // Unlike the other timeouts above, 0 is accepted here: the stop then waits for nothing.
  Flag(app, "--shutdown-timeout", o.shutdown_timeout_s, "S",
       "seconds SIGTERM or SIGINT waits for the requests in flight; a second one stops at once")
      ->check(CLI::Range(U64{0}, U64{3600}));
  Flag(app, "--lock-timeout", o.lock_timeout_s, "S",
       "seconds a write waits for a lock of the library, which another host may hold, before "
       "it answers a failure")
      ->check(CLI::Range(U64{1}, U64{86400}));
  // The shift is done in 64 bits because 1 << 31 does not fit a positive int.
  Flag(app, "--static-max-age", o.static_max_age_s, "S",
       "seconds browsers may reuse a file of /static/ without asking again; 0 sends "
       "Cache-Control: no-cache")
      ->check(CLI::Range(U64{0}, U64{1} << 31));
  app.add_flag("--no-static", o.no_static,
               "do not serve GET /static/<path> (a reverse proxy serves the folder)")
      ->envname(EnvName("--no-static"));
  // The pointer is kept so that --quiet can name this option as its opposite below.
  CLI::Option* access_log = Flag(app, "--access-log", o.access_log, "FILE",
                                 "append the access log to FILE, reopened on SIGHUP", "stderr")
                                ->check(kNonEmpty);
  Flag(app, "--log-format", o.log_format, "FORMAT",
       "access-log lines: combined (with time taken and request id) or json")
      ->check(CLI::IsMember({"combined", "json"}));
  // Giving both --quiet and --access-log is a parse error, not a matter of which comes last.
  Switch(app, "--quiet", o.quiet, "no access log")->excludes(access_log);
  Flag(app, "--page-folder", o.page_folder, "DIR",
       "the library page's files, served at / and /library/",
       (std::string("web beside the executable, else ") + kDataDirFromExecutable +
        "/web from it (installed)")
           .c_str())
      ->check(kNonEmpty);
  Switch(app, "--no-page", o.no_page,
         "do not serve the library page (the studio's own front end takes /)");
  Switch(app, "--no-ops-routes", o.no_ops_routes,
         "do not answer the host's own routes /healthz, /readyz and /metrics");
  Flag(app, "--handler-timeout", o.handler_timeout_s, "S",
       "seconds an answer may take before its connection is closed without one; 0: no limit")
      ->check(CLI::Range(U64{0}, U64{86400}));
  Flag(app, "--max-body-memory-mb", o.max_body_memory_mb, "N",
       "MiB of request bodies held in memory at once, across connections; more wait to be read")
      ->check(CLI::Range(U64{1}, U64{1} << 20));
  // The default is given as words because an empty list has no useful text of its own.
  Repeatable(Flag(app, "--allow-origin", o.allow_origins, "ORIGIN",
                  "an origin (http[s]://host[:port]) whose pages may use the host, with CORS",
                  "none"));
  Repeatable(Flag(app, "--server-name", o.server_names, "NAME",
                  "a name the host is reached by besides loopback ones; requests for other names "
                  "get 421",
                  "none"))
      ->check(kNonEmpty);
}

}  // namespace

// External linkage comes from the extern declaration in the header; a const array at namespace
// scope would otherwise be private to this source file.
const char kVersion[] = STUDIO_VERSION;

Result<Options> ParseOptions(const std::vector<std::string>& args,
                             const std::string& executable_dir, const std::string& working_dir) {
  Options options;
  CLI::App app("Loads the studio_service module and serves its routes over HTTP.", "studio-host");
  // Options copy these defaults when they are added, so this has to precede DeclareFlags. It makes
  // a repeated flag an error unless Repeatable changes its policy.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app.set_version_flag("--version", std::string("studio-host ") + kVersion);
  app.get_formatter()->column_width(26);
  app.footer(
      "Every flag can also be set in the environment as STUDIO_HOST_<FLAG>, e.g.\n"
      "STUDIO_HOST_PORT=9000 for --port 9000; a flag on the command line wins.\n");
  DeclareFlags(app, options);

  // The vector overload of parse() consumes from the back, so {"--port", "9000"} must be passed as
  // {"9000", "--port"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them backwards
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports help and version by throwing types derived from ParseError, so their handlers
    // must stand before the general one. Both return early, leaving the folder and thread defaults
    // unresolved.
    options.help = true;
    options.text = app.help();
    return options;
  } catch (const CLI::CallForVersion& e) {
    options.version = true;
    options.text = e.what();
    options.text += "\n";
    return options;
  } catch (const CLI::ParseError& e) {
    // Covers unknown flags, failed checks, repeated flags and exclusions alike; the message is
    // CLI11's own.
    return Status::InvalidArgument(e.what());
  }

  // A module path that was given is kept as it is, not joined to the working directory as the
  // folders are.
  if (options.module_path.empty()) options.module_path = DefaultModulePath(executable_dir);
  // The static folder is reported to handlers as an absolute path.
  options.static_folder = platform::PathToUtf8(
      platform::PathFromUtf8(working_dir) /
      platform::PathFromUtf8(options.static_folder.empty() ? "static" : options.static_folder));
  // Must be recorded before the next statement fills the field. Joining with `/` keeps an absolute
  // folder unchanged: with working directory /srv, "pages" becomes /srv/pages while /data/pages
  // stays itself.
  options.page_folder_is_default = options.page_folder.empty();
  options.page_folder = options.page_folder_is_default
                            ? DefaultPageFolder(executable_dir)
                            : platform::PathToUtf8(platform::PathFromUtf8(working_dir) /
                                                   platform::PathFromUtf8(options.page_folder));
  // hardware_concurrency() may return 0 when the count is unknown; max() then leaves one thread.
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  return options;
}

}  // namespace studio_host
