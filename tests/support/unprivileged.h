// A scope in which a test process running as root acts as user nobody, so
// that file permissions apply to it (POSIX only).

#ifndef STUDIO_TESTS_SUPPORT_UNPRIVILEGED_H_
#define STUDIO_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <unistd.h>

#include <gtest/gtest.h>

namespace studio_test {

class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser() : was_root_(::geteuid() == 0) {
    if (was_root_) {
      EXPECT_EQ(::seteuid(kNobody), 0);
    }
  }
  ~AsUnprivilegedUser() {
    if (was_root_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

  static constexpr uid_t kNobody = 65534;

 private:
  bool was_root_;
};

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_UNPRIVILEGED_H_
