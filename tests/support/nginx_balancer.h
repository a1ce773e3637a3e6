// nginx as a round-robin load balancer in front of several studio-host
// processes on 127.0.0.1, the deployment the README describes for a shared
// library.

#ifndef STUDIO_TESTS_SUPPORT_NGINX_BALANCER_H_
#define STUDIO_TESTS_SUPPORT_NGINX_BALANCER_H_

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "tests/support/temp_dir.h"

namespace studio_test {

class NginxBalancer {
 public:
  // Starts nginx in the foreground with a config, pid file and logs of its
  // own, listening on a free loopback port and passing every request to
  // the `upstream_ports` in turn. Throws when it does not listen within 20
  // seconds.
  static std::unique_ptr<NginxBalancer> Start(const std::vector<int>& upstream_ports);
  ~NginxBalancer();  // stops nginx by its pid

  int port() const { return port_; }
  std::string ErrorLog() const;

 private:
  NginxBalancer() = default;
  TempDir prefix_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_NGINX_BALANCER_H_
