// studio-host: loads the studio_service module and serves its routes.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/cli.h"
#include "host/http_server.h"
#include "host/module_loader.h"
#include "host/router.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "studio-host: %s\n", message.c_str());
  return 2;
}

std::string ExecutableDir(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Fail("cannot determine the working directory: " + ec.message());

  auto options = studio_host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc),
                                           ExecutableDir(argv[0]), cwd.string());
  if (!options.ok()) return Fail(options.message() + " (see --help)");
  if (options->help) {
    std::fputs(studio_host::kUsage, stdout);
    return 0;
  }

  auto group = studio_host::LoadModule(options->module_path);
  if (!group.ok()) return Fail(group.message());
  auto router = studio_host::Router::Build(**group);
  if (!router.ok()) return Fail(router.message());

  const studio::Application app{options->static_folder};
  const studio_host::ServerConfig config{options->host, options->port, options->threads,
                                         options->max_body_mb * 1024 * 1024};
  return studio_host::Serve(config, *router, app);
}
