// studio-host: loads the studio_service module and serves its routes.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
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

// Raises the soft open-file limit to the hard one, so that many clients
// can be served at once, and returns how many connections it leaves room
// for besides the descriptors the host needs for itself and its handlers.
std::size_t ConnectionRoom() {
  constexpr rlim_t kReserved = 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kReserved;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return limit.rlim_cur > 2 * kReserved ? static_cast<std::size_t>(limit.rlim_cur - kReserved)
                                        : kReserved;
}

std::string ExecutableDir(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit must fail with EFBIG, which handlers
  // answer, instead of the signal killing the host.
  std::signal(SIGXFSZ, SIG_IGN);

  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Fail("cannot determine the working directory: " + ec.message());

  auto options = studio_host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc),
                                           ExecutableDir(argv[0]), cwd.string());
  if (!options.ok()) return Fail(options.message() + " (see --help)");
  if (options->help || options->version) {
    std::fputs(options->text.c_str(), stdout);
    return 0;
  }

  auto group = studio_host::LoadModule(options->module_path);
  if (!group.ok()) return Fail(group.message());
  auto router = studio_host::Router::Build(**group);
  if (!router.ok()) return Fail(router.message());

  const studio::Application app{options->static_folder};
  studio_host::ServerConfig config;
  config.host = options->host;
  config.port = options->port;
  config.threads = options->threads;
  config.max_body_bytes = options->max_body_mb * 1024 * 1024;
  config.read_timeout_s = options->read_timeout_s;
  config.write_timeout_s = options->write_timeout_s;
  config.max_connections =
      std::min<std::size_t>(static_cast<std::size_t>(options->max_connections), ConnectionRoom());
  return studio_host::Serve(config, *router, app);
}
