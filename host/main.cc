// studio-host: loads the studio_service module and serves its routes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/cli.h"
#include "host/http/http_server.h"
#include "host/module_loader.h"
#include "host/ops/telemetry.h"
#include "host/platform.h"
#include "host/routing/router.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "studio-host: %s\n", message.c_str());
  return 2;
}

bool HoldsPage(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(
      studio_host::platform::PathFromUtf8(folder) / "index.html", ec);
}

}  // namespace

int main(int argc, char** argv) {
  studio_host::platform::PrepareProcess();

  std::string cwd_error;
  const std::string cwd = studio_host::platform::WorkingDirectory(&cwd_error);
  if (cwd.empty()) return Fail("cannot determine the working directory: " + cwd_error);

  auto options = studio_host::ParseOptions(studio_host::platform::Arguments(argc, argv),
                                           studio_host::platform::ExecutableDir(argv[0]), cwd);
  if (!options.ok()) return Fail(options.message() + " (see --help)");
  if (options->help || options->version) {
    std::fputs(options->text.c_str(), stdout);
    return 0;
  }

  auto groups = studio_host::LoadModule(options->module_path);
  if (!groups.ok()) return Fail(groups.message());
  auto router = studio_host::Router::Build(**groups);
  if (!router.ok()) return Fail(router.message());

  auto telemetry = studio_host::Telemetry::Open(*options, **groups, cwd);
  if (!telemetry.ok()) return Fail(telemetry.message());

  auto policy =
      studio_host::MakeOriginPolicy(options->host, options->server_names, options->allow_origins);
  if (!policy.ok()) return Fail(policy.message() + " (see --help)");

  const studio::Application app{options->static_folder, options->lock_timeout_s * 1000};
  studio_host::ServerConfig config;
  config.origin_policy = *std::move(policy);
  config.handler_timeout_s = options->handler_timeout_s;
  config.body_memory_bytes = options->max_body_memory_mb * 1024 * 1024;
  config.host = options->host;
  config.port = options->port;
  config.threads = options->threads;
  config.max_body_bytes = options->max_body_mb * 1024 * 1024;
  config.read_timeout_s = options->read_timeout_s;
  config.write_timeout_s = options->write_timeout_s;
  config.shutdown_timeout_s = options->shutdown_timeout_s;
  config.max_connections = std::min<std::size_t>(static_cast<std::size_t>(options->max_connections),
                                                 studio_host::platform::ConnectionRoom());
  config.static_route = {!options->no_static, options->static_folder, {options->static_max_age_s}};
  config.sinks = (*telemetry)->sinks();
  config.ops = (*telemetry)->ops_routes();
  config.page_route = {!options->no_page, options->page_folder, {.own_pages = true}};
  if (config.page_route.enabled && !HoldsPage(options->page_folder)) {
    if (!options->page_folder_is_default) {
      return Fail("--page-folder " + options->page_folder + " holds no index.html");
    }
    // An installation without the page still serves the routes.
    std::fprintf(stderr, "studio-host: no library page in %s; / answers 404\n",
                 options->page_folder.c_str());
    config.page_route.enabled = false;
  }
  config.on_listening = [&] {
    studio_host::WarnAboutLibrary(cwd, options->static_folder);
    studio_host::platform::NotifyServiceManager("READY=1");
  };
  return studio_host::Serve(config, *router, app);
}
