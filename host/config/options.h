// The settings of studio-host, as the flag table (host/config/flag_table.cc)
// fills them from the command line, the environment and the config file. A
// new setting is a member here and one row of the table.

#ifndef STUDIO_HOST_CONFIG_OPTIONS_H_
#define STUDIO_HOST_CONFIG_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace studio_host {

struct Options {
  // The library root, absolute: the folder `static`, and when present
  // `manual` and `config.json`, are found there. The host makes it its
  // working directory. Default: the working directory at start.
  std::string root;
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;  // 0 picks a free port
  std::string module_path;    // default: beside the executable
  std::string static_folder;  // default: <root>/static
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
  // MiB of replaced files the library's trash keeps; 0 keeps none.
  std::uint64_t trash_max_mb = 1024;
  // GET /static/<path> serves the static folder unless turned off; its
  // files are sent with Cache-Control: max-age=S, or no-cache when 0.
  bool no_static = false;
  std::uint64_t static_max_age_s = 0;
  // The access log: stderr unless a file is named; off with `quiet`.
  std::string access_log;
  // The format of every line the host writes: "combined" (plain text, the
  // access log in the combined log format) or "json".
  std::string log_format = "combined";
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
  // HTTPS with this PEM certificate (and chain) and key, both or neither;
  // read again on SIGHUP. `hsts_s` > 0: answers over TLS carry
  // Strict-Transport-Security with that max-age.
  // Reverse proxies whose X-Forwarded-For, -Proto and -Host are believed.
  std::vector<std::string> trusted_proxies;
  std::string tls_cert;
  std::string tls_key;
  std::uint64_t hsts_s = 0;
  // Bytes a second a request body must arrive at, on average, once it has
  // arrived for 10 s; a slower one is cut off with 408. 0: no such bound.
  std::uint64_t min_body_rate = 1024;
  // Origins whose pages may use the host (CORS), and names it is reached by.
  std::vector<std::string> allow_origins;
  std::vector<std::string> server_names;
  // Who may read and write (host/auth/): users files of the editors and of
  // the readers (absolute; empty: none), the realm of the challenge, writes
  // refused to all, and passwords taken in plain text beyond loopback.
  std::string writers_file;
  std::string readers_file;
  std::string realm = "studio-host";
  bool read_only = false;
  bool allow_plain_auth = false;

  // The config file the settings were read from (absolute), empty without.
  std::string config_file;
  // --check-config: check the settings and the files they name, serve nothing.
  bool check_config = false;
};

// The version of this build, from the project version.
extern const char kVersion[];

}  // namespace studio_host

#endif  // STUDIO_HOST_CONFIG_OPTIONS_H_
