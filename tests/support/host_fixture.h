// The fixture of end-to-end tests: a library folder of the test's own and
// the real studio-host serving it.

#ifndef STUDIO_TESTS_SUPPORT_HOST_FIXTURE_H_
#define STUDIO_TESTS_SUPPORT_HOST_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace studio_test {

class LibraryHostTest : public testing::Test {
 protected:
  // Starts (or restarts) the host in the library folder with `args`.
  void Start(std::vector<std::string> args = {}) {
    host_.reset();
    host_ = HostProcess::Start(lib_.path(), std::move(args));
  }
  int port() const { return host_->port(); }
  // Fills the library folder with a copy of examples/library.
  void CopySampleLibrary() {
    std::filesystem::copy(std::filesystem::path(STUDIO_SOURCE_DIR) / "examples/library",
                          lib_.path(), std::filesystem::copy_options::recursive);
  }

  HttpResponse Get(const std::string& target, const Headers& headers = {}) {
    return Http(port(), "GET", target, headers);
  }
  HttpResponse Post(const std::string& target, const std::string& content_type,
                    const std::string& body) {
    return Http(port(), "POST", target, {{"Content-Type", content_type}}, body);
  }

  TempDir lib_;
  std::unique_ptr<HostProcess> host_;
};

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_HOST_FIXTURE_H_
