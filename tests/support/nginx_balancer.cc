/*
 * Runs a real nginx as a child process that spreads requests over the given loopback ports. Start
 * picks a port, writes a config whose paths all lie in the balancer's own temporary folder, spawns
 * nginx and polls the port until it accepts a connection. The object owns the process: its
 * destructor stops nginx and waits for it before the folder goes. When startup fails, the
 * exception carries nginx's error log.
 */
#include "tests/support/nginx_balancer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/host_process.h"

namespace studio_test {
namespace {

// Binds to port 0, which makes the kernel choose an unused port, and reads the choice back with
// getsockname. The socket is closed before returning so that nginx can bind the port itself.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Probes by connecting: on loopback this succeeds once a process listens on the port and is
// refused at once otherwise.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<NginxBalancer> NginxBalancer::Start(const std::vector<int>& upstream_ports) {
  std::unique_ptr<NginxBalancer> nginx(new NginxBalancer());
  const fs::path& dir = nginx->prefix_.path();
  nginx->port_ = FreePort();
  std::string servers;
  for (int port : upstream_ports) {
    // max_fails=0 turns off nginx's habit of setting a failing server aside, so a host that
    // refused a connection is still tried in its later turns.
    servers += "        server 127.0.0.1:" + std::to_string(port) + " max_fails=0;\n";
  }
  // A request that cannot reach one host goes to the next; one already sent
  // to a host that died is answered 502, as POSTs are not sent twice.
  const std::string config = std::string(::geteuid() == 0 ? "user root;\n" : "") +
                             "worker_processes 2;\n"
                             "daemon off;\n"
                             "pid " +
                             (dir / "nginx.pid").string() +
                             ";\n"
                             "error_log " +
                             (dir / "error.log").string() +
                             " warn;\n"
                             "events { worker_connections 1024; }\n"
                             "http {\n"
                             "    access_log off;\n"
                             "    client_body_temp_path " +
                             (dir / "body").string() +
                             ";\n"
                             "    proxy_temp_path " +
                             (dir / "proxy").string() +
                             ";\n"
                             "    fastcgi_temp_path " +
                             (dir / "fastcgi").string() +
                             ";\n"
                             "    uwsgi_temp_path " +
                             (dir / "uwsgi").string() +
                             ";\n"
                             "    scgi_temp_path " +
                             (dir / "scgi").string() +
                             ";\n"
                             "    upstream studio {\n" +
                             servers +
                             "    }\n"
                             "    server {\n"
                             "        listen 127.0.0.1:" +
                             std::to_string(nginx->port_) +
                             ";\n"
                             "        client_max_body_size 64m;\n"
                             "        location / {\n"
                             "            proxy_pass http://studio;\n"
                             // The client's Host, as a deployment passes it:
                             // hosts on loopback answer other names 421.
                             "            proxy_set_header Host $host;\n"
                             "            proxy_read_timeout 300s;\n"
                             "        }\n"
                             "    }\n"
                             "}\n";
  // For root the config says "user root", as nginx would otherwise run its workers under an
  // unprivileged account, which may lack access to the temporary folder.
  WriteFile(dir / "nginx.conf", config);
  WriteFile(dir / "stdout", "");
  WriteFile(dir / "stderr", "");
  // With "daemon off" nginx does not fork into the background, so this pid is the master's own and
  // both waitpid and SIGTERM reach the right process.
  nginx->pid_ = Spawn({"nginx"}, dir, {"-p", dir.string(), "-c", (dir / "nginx.conf").string()},
                      dir / "stdout", dir / "stderr");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(nginx->port_)) return nginx;
    int status = 0;
    // WNOHANG makes this a poll: it gives 0 while nginx runs and its pid once it has exited, for
    // instance over a bad config.
    if (::waitpid(nginx->pid_, &status, WNOHANG) == nginx->pid_) {
      // The child is reaped by now, and its pid may be reused; -1 keeps the destructor from
      // signalling it.
      nginx->pid_ = -1;
      throw std::runtime_error("nginx exited: " + ReadFile(dir / "stderr") + nginx->ErrorLog());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The message is built first; then unwinding destroys `nginx`, whose destructor stops the
  // process that is still running.
  throw std::runtime_error("nginx did not start listening: " + nginx->ErrorLog());
}

NginxBalancer::~NginxBalancer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);  // fast shutdown; the master stops its workers
  // Waiting matters for order: prefix_ is destroyed after this body, so its folder is removed only
  // when the master has finished with it.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string NginxBalancer::ErrorLog() const {
  // The error_code overload turns a failed check into an empty log instead of an exception, which
  // would hide the startup error being reported.
  std::error_code ec;
  return fs::exists(prefix_.path() / "error.log", ec) ? ReadFile(prefix_.path() / "error.log") : "";
}

}  // namespace studio_test
