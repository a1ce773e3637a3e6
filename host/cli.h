// Command line of studio-host: one table of flags (name, value, default,
// help) from which parsing, --help and the README's flag table come.

#ifndef STUDIO_HOST_CLI_H_
#define STUDIO_HOST_CLI_H_

#include <cstdint>
#include <string>
#include <vector>

#include "studio/status.h"

namespace studio_host {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;  // 0 picks a free port
  std::string module_path;    // default: beside the executable
  std::string static_folder;  // default: <working directory>/static
  unsigned threads = 0;       // default: hardware concurrency
  std::uint64_t max_body_mb = 64;
  // Seconds a client has to send one whole request, header and body, and
  // to take one whole answer; a slower connection is closed.
  std::uint64_t read_timeout_s = 60;
  std::uint64_t write_timeout_s = 60;
  // Connections served at once; further ones wait to be accepted. Lowered
  // at start-up to what the open-file limit allows.
  std::uint64_t max_connections = 4096;
  // Seconds a stop waits for the requests in flight before it cuts them off.
  std::uint64_t shutdown_timeout_s = 10;
  // Seconds a handler waits for a lock of the library before it answers a
  // failure.
  std::uint64_t lock_timeout_s = 120;
  // GET /static/<path> serves the static folder unless turned off; its
  // files are sent with Cache-Control: max-age=S, or no-cache when 0.
  bool no_static = false;
  std::uint64_t static_max_age_s = 0;
  // The access log: stderr unless a file is named; off with `quiet`.
  std::string access_log;
  std::string log_format = "combined";  // or "json"
  bool quiet = false;
  // The library page at / and /library/ unless turned off, from
  // `page_folder`: by default the folder "web" beside the executable, which
  // may be missing (no page then); a folder given must hold index.html.
  bool no_page = false;
  std::string page_folder;
  bool page_folder_is_default = false;
  bool no_ops_routes = false;  // no /healthz, /readyz, /metrics
  // Seconds an answer may take; 0: no limit.
  std::uint64_t handler_timeout_s = 0;
  // Request bodies held in memory at once, across connections.
  std::uint64_t max_body_memory_mb = 256;
  // Origins whose pages may use the host (CORS), and names it is reached by.
  std::vector<std::string> allow_origins;
  std::vector<std::string> server_names;

  // Set when --help or --version was given; `text` is what to print.
  bool help = false;
  bool version = false;
  std::string text;
};

// The version of this build, from the project version.
extern const char kVersion[];

// Parses the arguments after the program name. `executable_dir` and
// `working_dir` (absolute) give the defaults of --module and --static-folder.
// Flags may also come from STUDIO_HOST_<FLAG> environment variables; a flag
// given twice is an error.
[[nodiscard]] studio::Result<Options> ParseOptions(const std::vector<std::string>& args,
                                                   const std::string& executable_dir,
                                                   const std::string& working_dir);

}  // namespace studio_host

#endif  // STUDIO_HOST_CLI_H_
