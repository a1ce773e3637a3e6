/*
 * Holds the rows that describe the settings and the functions that turn given texts into members
 * of Options. A row carries two closures built by the factories further down: `set` checks the
 * texts and stores the value, `show` turns the member back into text. `set` returns an empty
 * string on success and otherwise the reason, leaving the member as it was. The table is built at
 * the first FlagTable() call and then shared. Values must be set with root before static-folder,
 * whose relative path is resolved against options->root.
 */
#include "host/config/flag_table.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <memory>

#include "host/install_layout.h"
#include "host/platform.h"

namespace studio_host {
namespace {

using U64 = std::uint64_t;

// A path as written when it starts at a root (so that messages name it as
// the user wrote it), else taken from `base`.
std::string Absolute(const std::string& text, const std::string& base) {
  const std::filesystem::path path = platform::PathFromUtf8(text);
  // A root name or a root directory alone is enough to keep the text, so on Windows "C:x" and "\x"
  // stay as written. Otherwise "../certs/a.pem" from "/etc/studio-host" becomes
  // "/etc/certs/a.pem", the dots resolved without asking the file system. With an empty base the
  // text stays relative.
  if (path.has_root_directory() || path.has_root_name() || base.empty()) return text;
  return platform::PathToUtf8((platform::PathFromUtf8(base) / path).lexically_normal());
}

// The reverse of the splitting in List: {"a", "b"} gives "a,b", and no items give an empty text.
// Testing `joined` for the first item works because List takes no empty item.
std::string Join(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ",") + text;
  return joined;
}

// A row leaves out trailing fields to take the defaults of Flag, and writes {} for default_text to
// reach the fields after it. Rows whose member is empty or 0 as a placeholder need a default_text,
// since `show` would give just that.
std::vector<Flag> MakeTable() {
  const std::string module_default = std::string(platform::kModuleFileName) +
                                     " beside the executable, else in " + kModuleDirFromExecutable +
                                     " from it (installed)";
  const std::string page_default = std::string("web beside the executable, else ") +
                                   kDataDirFromExecutable + "/web from it (installed)";
  // The texts live as long as the table.
  static const std::string* const module_text = new std::string(module_default);
  static const std::string* const page_text = new std::string(page_default);

  // clang-format off
  return {
    {"root", "DIR",
     "the library root: static/, manual/ and config.json are found there; the host works in it",
     Path(&Options::root, RelativeTo::kOrigin), "the working directory"},
    {"config", "FILE",
     "read settings from this TOML file, with the flags' names as keys (port = 8080)",
     ReadableFile(&Options::config_file, RelativeTo::kOrigin), "none", false,
     FlagSources::kNotInFile},
    {"check-config", "",
     "read every setting and open the library and the files named, print each problem, exit "
     "0 when there is none and 1 otherwise; serve nothing",
     Switch(&Options::check_config), {}, false, FlagSources::kCommandLineOnly},
    {"host", "ADDR", "address to listen on", Text(&Options::host)},
    {"port", "N", "port; 0 picks a free one", Port(&Options::port)},
    {"module", "PATH", "the route module", Path(&Options::module_path, RelativeTo::kOrigin),
     *module_text},
    {"static-folder", "DIR",
     "the application's static folder, reported to handlers; keep the default, or the listing "
     "does not show the packs saved there",
     Path(&Options::static_folder, RelativeTo::kRoot), "static in the library root"},
    {"threads", "N",
     "event loops serving connections, as many threads for reading handlers that may block, "
     "and as many for writing handlers (64 at least)",
     Whole(&Options::threads, 1, 1024), "hardware concurrency"},
    {"max-body-mb", "N", "request bodies above this many MiB get 413",
     Whole(&Options::max_body_mb, 1, U64{1} << 20), {}, true},
    // A day at most keeps the durations far from overflow.
    {"read-timeout", "S",
     "seconds a client has to send one whole request; an idle keep-alive connection is closed "
     "after as long",
     Whole(&Options::read_timeout_s, 1, 86400), {}, true},
    {"write-timeout", "S", "seconds a client has to take one whole answer",
     Whole(&Options::write_timeout_s, 1, 86400), {}, true},
    {"max-connections", "N", "connections served at once; more wait in the listen backlog",
     Whole(&Options::max_connections, 1, U64{1} << 20)},
    {"shutdown-timeout", "S",
     "seconds SIGTERM or SIGINT waits for the requests in flight; a second one stops at once",
     Whole(&Options::shutdown_timeout_s, 0, 3600)},
    {"lock-timeout", "S",
     "seconds a write waits for a lock of the library, which another host may hold, before it "
     "answers a failure",
     Whole(&Options::lock_timeout_s, 1, 86400)},
    {"trash-max-mb", "N",
     "MiB of replaced files kept in the library's trash (static/.trash), the oldest purged "
     "first; 0 keeps none",
     Whole(&Options::trash_max_mb, 0, U64{1} << 30)},
    {"static-max-age", "S",
     "seconds browsers may reuse a file of /static/ without asking again; 0 sends "
     "Cache-Control: no-cache",
     Whole(&Options::static_max_age_s, 0, U64{1} << 31)},
    {"no-static", "", "do not serve GET /static/<path> (a reverse proxy serves the folder)",
     Switch(&Options::no_static)},
    {"access-log", "FILE", "append the access log to FILE, reopened on SIGHUP",
     Path(&Options::access_log, RelativeTo::kOrigin), "stderr", true},
    {"log-format", "FORMAT",
     "every line the host writes: combined (text; the access log in the combined format with "
     "time taken and request id) or json (one object a line)",
     OneOf(&Options::log_format, {"combined", "json"}), {}, true},
    {"quiet", "", "no access log", Switch(&Options::quiet), {}, true},
    {"page-folder", "DIR", "the library page's files, served at / and /library/",
     Path(&Options::page_folder, RelativeTo::kOrigin), *page_text},
    {"no-page", "", "do not serve the library page (the studio's own front end takes /)",
     Switch(&Options::no_page)},
    {"no-ops-routes", "", "do not answer the host's own routes /healthz, /readyz and /metrics",
     Switch(&Options::no_ops_routes)},
    {"handler-timeout", "S",
     "seconds an answer may take before its connection is closed without one; 0: no limit",
     Whole(&Options::handler_timeout_s, 0, 86400), {}, true},
    {"max-body-memory-mb", "N",
     "MiB of request bodies held in memory at once, across connections; more wait to be read",
     Whole(&Options::max_body_memory_mb, 1, U64{1} << 20)},
    {"min-body-rate", "BYTES",
     "bytes a second a request body must arrive at, on average, after its first 10 s; a slower "
     "one is cut off with 408; 0: no limit",
     Whole(&Options::min_body_rate, 0, U64{1} << 30), {}, true},
    {"trusted-proxy", "CIDR",
     "a reverse proxy (address or address/prefix) whose X-Forwarded-For, X-Forwarded-Proto and "
     "X-Forwarded-Host are believed; repeatable",
     List(&Options::trusted_proxies), "none"},
    {"tls-cert", "FILE",
     "serve HTTPS with this PEM certificate, its chain after it; with --tls-key; read again on "
     "SIGHUP",
     ReadableFile(&Options::tls_cert, RelativeTo::kOrigin), "none", true},
    {"tls-key", "FILE", "the PEM private key of --tls-cert; read again on SIGHUP",
     ReadableFile(&Options::tls_key, RelativeTo::kOrigin), "none", true},
    {"hsts", "S",
     "answers over HTTPS carry Strict-Transport-Security: max-age=S; 0: none",
     Whole(&Options::hsts_s, 0, U64{1} << 31), {}, true},
    {"allow-origin", "ORIGIN",
     "an origin (http[s]://host[:port]) whose pages may use the host, with CORS; repeatable",
     List(&Options::allow_origins), "none", true},
    {"server-name", "NAME",
     "a name the host is reached by besides loopback ones; requests for other names get 421; "
     "repeatable",
     List(&Options::server_names), "none", true},
    {"writers", "FILE",
     "a users file of the editors, who may read and write (name:hash lines, as htpasswd -B "
     "writes them); with it every write needs an editor; read again on SIGHUP",
     ReadableFile(&Options::writers_file, RelativeTo::kOrigin), "none", true},
    {"readers", "FILE",
     "a users file of the readers, who may read; with it every read but /healthz and /readyz "
     "needs a reader or an editor; read again on SIGHUP",
     ReadableFile(&Options::readers_file, RelativeTo::kOrigin), "none", true},
    {"realm", "TEXT", "the realm of the sign-in challenge, which browsers show when they ask",
     Text(&Options::realm)},
    {"read-only", "", "refuse every write with 403, whoever asks (a mirror of a library)",
     Switch(&Options::read_only)},
    {"allow-plain-auth", "",
     "UNSAFE: let --writers and --readers take passwords in plain text beyond loopback, with "
     "neither TLS nor a trusted proxy, where anyone on the way can read them",
     Switch(&Options::allow_plain_auth)},
  };
  // clang-format on
}

}  // namespace

const std::vector<Flag>& FlagTable() {
  // Initialised once, also when threads call at the same moment. The vector is never deleted, so
  // references and pointers to rows hold until the process ends, even in destructors of other
  // statics.
  static const std::vector<Flag>* const table = new std::vector<Flag>(MakeTable());
  return *table;
}

// A plain scan, exact in case and without dashes: "port" is found, "--port" and "PORT" are not. An
// unknown name gives null, which the caller has to test for.
const Flag* FindFlag(std::string_view name) {
  for (const Flag& flag : FlagTable()) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

std::string EnvironmentName(std::string_view flag) {
  std::string name(kEnvironmentPrefix);
  for (char c : flag) {
    name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// The row's own text comes first, so threads says "hardware concurrency" and not 0. For a switch
// "off" is fixed without a look at the member, so a switch has to default to false in Options.
// port falls through to "8080".
std::string DefaultText(const Flag& flag) {
  if (!flag.default_text.empty()) return std::string(flag.default_text);
  if (flag.value.kind == FlagValue::Kind::kSwitch) return "off";
  return flag.value.show(Options{});
}

// `*value` may hold a number even when the text is refused: 70000 with a maximum of 65535 is
// stored before the range is tested. Callers therefore use it only after an empty result.
std::string ParseWhole(const std::string& text, std::uint64_t min, std::uint64_t max,
                       std::uint64_t* value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  // from_chars takes no leading space or plus sign, no minus sign for an unsigned type, and
  // reports a number too big for 64 bits as an error. Stopping short of `end` catches trailing
  // text such as "12x". The range is tested last, once the parse is known to have succeeded.
  if (text.empty() || error != std::errc() || stop != end || *value < min || *value > max) {
    return "not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  }
  return "";
}

// The lambdas hold the pointer to member by value, so they work on whichever Options they are
// given, long after this call. `set` reads texts.front(), so there must be at least one text.
FlagValue Switch(bool Options::*member) {
  FlagValue value;
  value.kind = FlagValue::Kind::kSwitch;
  value.set = [member](const std::vector<std::string>& texts, const std::string&,
                       Options* options) -> std::string {
    std::string text;
    for (char c : texts.front())
      text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* yes : {"true", "1", "yes", "on"}) {
      if (text == yes) {
        options->*member = true;
        return "";
      }
    }
    for (const char* no : {"false", "0", "no", "off"}) {
      if (text == no) {
        options->*member = false;
        return "";
      }
    }
    return "not a switch (true or false)";
  };
  value.show = [member](const Options& options) {
    return std::string(options.*member ? "true" : "false");
  };
  return value;
}

FlagValue Text(std::string Options::*member) {
  FlagValue value;
  value.set = [member](const std::vector<std::string>& texts, const std::string&,
                       Options* options) -> std::string {
    if (texts.front().empty()) return "must not be empty";
    options->*member = texts.front();
    return "";
  };
  value.show = [member](const Options& options) { return options.*member; };
  return value;
}

FlagValue Path(std::string Options::*member, RelativeTo relative_to) {
  FlagValue value;
  value.set = [member, relative_to](const std::vector<std::string>& texts, const std::string& base,
                                    Options* options) -> std::string {
    if (texts.front().empty()) return "must not be empty";
    // For kRoot the base is options->root as it stands at this call: with root "/srv/lib",
    // "static" becomes "/srv/lib/static". Were root set afterwards, the path would keep the
    // earlier base. Whether the path exists is not looked at.
    options->*member =
        Absolute(texts.front(), relative_to == RelativeTo::kRoot ? options->root : base);
    return "";
  };
  value.show = [member](const Options& options) { return options.*member; };
  return value;
}

FlagValue ReadableFile(std::string Options::*member, RelativeTo relative_to) {
  FlagValue value = Path(member, relative_to);
  // `set` and `show` stay those of Path, so a file that cannot be read is still stored without a
  // problem; this mark is what tells a caller to open it.
  value.names_file = true;
  return value;
}

FlagValue OneOf(std::string Options::*member, std::initializer_list<std::string_view> choices) {
  // The array behind an initializer_list ends with the caller's expression, so the choices are
  // copied. They are shared because copying a Flag copies its std::function and the lambda in it,
  // and the copies can then use one list.
  auto names = std::make_shared<std::vector<std::string>>(choices.begin(), choices.end());
  FlagValue value;
  value.set = [member, names](const std::vector<std::string>& texts, const std::string&,
                              Options* options) -> std::string {
    for (const std::string& name : *names) {
      if (texts.front() == name) {
        options->*member = name;
        return "";
      }
    }
    std::string list;
    for (std::size_t i = 0; i < names->size(); ++i) {
      // Two choices read "not combined or json", three would read "not a, b or c".
      list += (i == 0 ? "" : i + 1 == names->size() ? " or " : ", ") + (*names)[i];
    }
    return "not " + list;
  };
  value.show = [member](const Options& options) { return options.*member; };
  return value;
}

FlagValue List(std::vector<std::string> Options::*member) {
  FlagValue value;
  value.kind = FlagValue::Kind::kList;
  value.set = [member](const std::vector<std::string>& texts, const std::string&,
                       Options* options) -> std::string {
    // Gathered apart and moved in at the end: a bad item leaves the old list whole, and a good
    // call replaces the list instead of adding to it. No texts at all give an empty list.
    std::vector<std::string> items;
    for (const std::string& text : texts) {
      std::size_t begin = 0;
      for (;;) {
        const std::size_t comma = text.find(',', begin);
        // Without a further comma the count is npos - begin, which substr cuts to the rest of the
        // text. For "a,b" the first turn takes "a" and sets begin to 2, the second takes "b".
        std::string item = text.substr(begin, comma - begin);
        // Catches "", ",a" and "a,,b", and also "a,": there begin equals the size, for which
        // substr gives an empty text and does not throw. Spaces are kept, so "a, b" holds " b".
        if (item.empty()) return "holds an empty item";
        items.push_back(std::move(item));
        if (comma == std::string::npos) break;
        begin = comma + 1;
      }
    }
    options->*member = std::move(items);
    return "";
  };
  // Comma-joined, so the text can be given back to `set` for the same list, save for an empty one.
  value.show = [member](const Options& options) { return Join(options.*member); };
  return value;
}

FlagValue Port(std::uint16_t Options::*member) {
  // Whole supplies the kind and `show`; its `set` is replaced right after, for a message that
  // speaks of a port.
  FlagValue value = Whole(member, 0, 65535);
  value.set = [member](const std::vector<std::string>& texts, const std::string&,
                       Options* options) -> std::string {
    std::uint64_t number = 0;
    if (!ParseWhole(texts.front(), 0, 65535, &number).empty()) return "not a port (1-65535)";
    // The range check makes the cast lossless: without it 65536 would become 0, which asks for a
    // free port.
    options->*member = static_cast<std::uint16_t>(number);
    return "";
  };
  return value;
}

}  // namespace studio_host
