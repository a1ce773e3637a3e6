// studio-host: loads the studio_service module and serves its routes.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/auth/access_setup.h"
#include "host/config/check_config.h"
#include "host/config/reload.h"
#include "host/config/settings.h"
#include "host/module_loader.h"
#include "host/http/tls.h"
#include "host/ops/host_log.h"
#include "host/ops/telemetry.h"
#include "host/platform.h"
#include "host/routing/router.h"
#include "host/serving/serve.h"

namespace {

using studio_host::Log;
using studio_host::LogLevel;

// Gives main its exit status for a start that failed, 2, so that a caller can write `return
// Fail(...)`. CheckConfig uses 1 for settings with problems instead.
int Fail(const std::string& message) {
  Log(LogLevel::kError, message);
  return 2;
}

// What each connection is held to, from the settings; a reload sets them
// anew for the connections accepted after it.
std::shared_ptr<const studio_host::ConnectionRules> RulesOf(const studio_host::Options& options) {
  // Builds a new object at each call instead of changing the current one, so whoever still holds
  // the earlier pointer keeps a consistent set of rules. The body limit is turned from MiB into
  // bytes: 8 becomes 8388608.
  auto rules = std::make_shared<studio_host::ConnectionRules>();
  rules->limits.max_body_bytes = options.max_body_mb * 1024 * 1024;
  rules->read_timeout = std::chrono::seconds(options.read_timeout_s);
  rules->write_timeout = std::chrono::seconds(options.write_timeout_s);
  rules->handler_timeout = std::chrono::seconds(options.handler_timeout_s);
  rules->min_body_rate = options.min_body_rate;
  return rules;
}

// The error code overload makes a missing or unreadable folder answer false instead of throwing. A
// folder named index.html does not count, as only a regular file does.
bool HoldsPage(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(
      studio_host::platform::PathFromUtf8(folder) / "index.html", ec);
}

void LogLines(LogLevel level, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Log(level, line);
}

// --check-config: every problem and warning, then the verdict as the exit
// status.
int CheckConfig(const studio_host::Settings& settings) {
  const studio_host::ConfigCheck check = studio_host::CheckConfig(settings.options);
  // Problems from reading the settings and from checking them are joined first, so that one run
  // reports them all and the count and exit status cover both kinds.
  std::vector<std::string> problems = settings.problems;
  problems.insert(problems.end(), check.problems.begin(), check.problems.end());
  LogLines(LogLevel::kWarning, settings.warnings);
  LogLines(LogLevel::kWarning, check.warnings);
  LogLines(LogLevel::kError, problems);
  if (!problems.empty()) {
    Log(LogLevel::kError, std::to_string(problems.size()) +
                              (problems.size() == 1 ? " problem" : " problems") +
                              " in the settings");
    return 1;
  }
  const std::string& file = settings.options.config_file;
  Log(LogLevel::kInfo, "the settings are fine" + (file.empty() ? std::string(" (no config file)")
                                                               : " (config file " + file + ")"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  studio_host::platform::PrepareProcess();

  std::string cwd_error;
  // Taken before the process moves to the library root below. It goes into `sources`, which the
  // reloader uses again, so a reload still starts from the folder the host was started in.
  const std::string start_dir = studio_host::platform::WorkingDirectory(&cwd_error);
  if (start_dir.empty()) return Fail("cannot determine the working directory: " + cwd_error);

  const studio_host::SettingsSources sources{
      studio_host::platform::Arguments(argc, argv), studio_host::platform::EnvironmentVariables(),
      start_dir, studio_host::platform::ExecutableDir(argv[0])};
  const studio_host::Settings settings = studio_host::ReadSettings(sources);
  if (settings.help || settings.version) {
    std::fputs(settings.text.c_str(), stdout);
    return 0;
  }
  // Set before the first warning is logged, so that the lines about the settings already have the
  // chosen form. The help and version text above goes to stdout and is no log line.
  studio_host::SetJsonLogLines(settings.options.log_format == "json");
  if (settings.options.check_config) return CheckConfig(settings);
  LogLines(LogLevel::kWarning, settings.warnings);
  if (!settings.ok()) {
    LogLines(LogLevel::kError, settings.problems);
    return 2;
  }
  // Points into `settings`, which is const and lives until main returns. A reload hands its parts
  // a separate `next`, so these stay the values of the start.
  const studio_host::Options* options = &settings.options;
  // The module finds the library in the working directory.
  std::error_code entered;
  // From here on a relative path means one below the library root, for the whole process.
  std::filesystem::current_path(studio_host::platform::PathFromUtf8(options->root), entered);
  if (entered)
    return Fail("cannot work in the library root " + options->root + ": " + entered.message());
  const std::string& cwd = options->root;

  auto groups = studio_host::LoadModule(options->module_path);
  if (!groups.ok()) return Fail(groups.message());
  // The router and the telemetry are both built from the module's route groups, so the module has
  // to be loaded before either.
  auto router = studio_host::Router::Build(**groups);
  if (!router.ok()) return Fail(router.message());

  auto telemetry = studio_host::Telemetry::Open(*options, **groups, cwd);
  if (!telemetry.ok()) return Fail(telemetry.message());

  auto policy =
      studio_host::MakeOriginPolicy(options->host, options->server_names, options->allow_origins);
  if (!policy.ok()) return Fail(policy.message() + " (see --help)");

  const studio_host::PasswordTransport transport = studio_host::PasswordTransportOf(*options);
  auto users = studio_host::LoadUsers(*options, transport);
  if (!users.ok()) return Fail(users.message());
  // A plain pointer obtained from the telemetry and kept by the callback below. `telemetry` is
  // declared before `access` and so is destroyed after it; keep that order.
  studio_host::Metrics* metrics = (*telemetry)->sinks().metrics;
  studio_host::AccessControl access(studio_host::AccessSettingsOf(*options), *std::move(users),
                                    [metrics] { metrics->AuthFailed(); });

  // The settings count in seconds and MiB, the application in milliseconds and bytes: a lock
  // timeout of 5 becomes 5000, and a trash limit of 3 becomes 3 << 20 = 3145728.
  const studio::Application app{options->static_folder, options->lock_timeout_s * 1000,
                                options->trash_max_mb << 20};
  studio_host::ServerConfig config;
  config.origin_policy.set(*std::move(policy));
  config.rules->Set(RulesOf(*options));
  config.body_memory_bytes = options->max_body_memory_mb * 1024 * 1024;
  config.host = options->host;
  config.port = options->port;
  config.threads = options->threads;
  config.shutdown_timeout_s = options->shutdown_timeout_s;
  // The configured number is only an upper bound: with 10000 configured and room for 4000, the
  // server gets 4000. The cast gives std::min two arguments of one type.
  config.max_connections = std::min<std::size_t>(static_cast<std::size_t>(options->max_connections),
                                                 studio_host::platform::ConnectionRoom());
  config.static_route = {!options->no_static, options->static_folder, {options->static_max_age_s}};
  config.sinks = (*telemetry)->sinks();
  config.ops = (*telemetry)->ops_routes();
  config.page_route = {!options->no_page, options->page_folder, {.own_pages = true}};
  // Only the address is kept, so `access` must outlive the call of Serve, as it does as a local of
  // main.
  config.access = &access;
  if (!options->tls_cert.empty()) {
    auto tls = studio_host::TlsContext::Load(options->tls_cert, options->tls_key);
    if (!tls.ok()) return Fail(tls.message());
    // The slot is shared with the reload part for the certificate below, which puts a new context
    // into it while the server keeps the same slot.
    config.tls = std::make_shared<studio_host::TlsSlot>(*std::move(tls));
  }
  config.hsts_s.set(options->hsts_s);
  auto proxies = studio_host::TrustedProxies::Parse(options->trusted_proxies);
  if (!proxies.ok()) return Fail(proxies.message() + " (see --help)");
  config.trusted_proxies = *std::move(proxies);
  config.plain_auth_allowed = options->allow_plain_auth;
  // A page folder that was asked for must hold the page, so its absence ends the start. The
  // default folder may lack it; then just the page route is turned off.
  if (config.page_route.enabled && !HoldsPage(options->page_folder)) {
    if (!options->page_folder_is_default) {
      return Fail("--page-folder " + options->page_folder + " holds no index.html");
    }
    // An installation without the page still serves the routes.
    Log(LogLevel::kInfo, "no library page in " + options->page_folder + "; / answers 404");
    config.page_route.enabled = false;
  }
  // SIGHUP rereads the settings; the parts below take what changed.
  studio_host::Reloader reloader(sources, *options);
  // Each part takes the new options and returns either an error or a function that makes the
  // change. Work that can fail is done before the function is returned, so a bad value is found
  // while the running state is untouched. The functions capture what they need by value, here
  // `json`, and so do not depend on `next` staying alive.
  reloader.Add({"log lines", [](const studio_host::Options& next) {
                  return studio::Result<std::function<void()>>(
                      [json = next.log_format == "json"] { studio_host::SetJsonLogLines(json); });
                }});
  reloader.Add((*telemetry)->AccessLogReload());
  // `config` is captured by reference, which holds because it is declared before the reloader and
  // outlives it. The policy is built first, and only a valid one reaches the running
  // configuration.
  reloader.Add({"origin policy", [&config](const studio_host::Options& next) {
                  auto policy = studio_host::MakeOriginPolicy(next.host, next.server_names,
                                                              next.allow_origins);
                  if (!policy.ok()) return studio::Result<std::function<void()>>(policy.status());
                  return studio::Result<std::function<void()>>(
                      [&config, policy = *std::move(policy)] { config.origin_policy.set(policy); });
                }});
  // RulesOf is called while preparing, so the returned function only has to put finished values in
  // place: the connection rules and the HSTS time.
  reloader.Add({"connection rules", [&config](const studio_host::Options& next) {
                  return studio::Result<std::function<void()>>(
                      [&config, rules = RulesOf(next), hsts_s = next.hsts_s] {
                        config.rules->Set(rules);
                        config.hsts_s.set(hsts_s);
                      });
                }});
  // The users files are read again at every reload, changed or not.
  reloader.Add({"users files",
                [&access, transport](
                    const studio_host::Options& next) -> studio::Result<std::function<void()>> {
                  // `transport` is the value worked out at the start, not one derived from `next`.
                  // The accounts are replaced only after the files have been read successfully.
                  auto users = studio_host::LoadUsers(next, transport);
                  if (!users.ok()) return users.status();
                  return std::function<void()>(
                      [&access, users = *std::move(users)] { access.Replace(users); });
                }});
  // Both files are read again at every reload, changed or not; a pair that
  // fails leaves the running one.
  if (config.tls != nullptr) {
    // Added only when the host started with a certificate. The lambda holds its own share of the
    // slot, and the new pair is loaded completely before Set replaces the running one.
    reloader.Add({"TLS certificate",
                  [tls = config.tls](
                      const studio_host::Options& next) -> studio::Result<std::function<void()>> {
                    if (next.tls_cert.empty()) {
                      return studio::Status::InvalidArgument(
                          "TLS stays on until a restart: --tls-cert and --tls-key are gone");
                    }
                    auto loaded = studio_host::TlsContext::Load(next.tls_cert, next.tls_key);
                    if (!loaded.ok()) return loaded.status();
                    return std::function<void()>(
                        [tls, loaded = *std::move(loaded)] { tls->Set(loaded); });
                  }});
  }
  // Created after every part has been added, so that no request meets a half-filled reloader.
  // Being declared later, it is also destroyed before the reloader its callback refers to.
  const studio_host::platform::ReloadRequests reload_requests([&reloader] { reloader.Reload(); });

  // The captured references, `cwd` among them, lead to locals and settings of main that stay valid
  // while Serve runs. The library warnings are logged before the service manager is told READY=1.
  config.on_listening = [&] {
    studio_host::WarnAboutLibrary(cwd, options->static_folder);
    studio_host::platform::NotifyServiceManager("READY=1");
  };
  return studio_host::Serve(config, *router, app);
}
