/*
 * Tries out a configuration and collects what is wrong with it. CheckConfig goes through the
 * folders, the module, the access log, the files named by flags, the origin policy and the users,
 * and carries on after a failure, so that one run reports problems from several areas. The helpers
 * return the end of a sentence, or an empty string when they find nothing, and the caller puts the
 * flag or file name before it.
 */
#include "host/config/check_config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/auth/access_setup.h"
#include "host/config/flag_table.h"
#include "host/library_check.h"
#include "host/module_loader.h"
#include "host/platform.h"
#include "host/routing/origin_policy.h"

namespace studio_host {
namespace {

namespace fs = std::filesystem;

// Why the file at `path` cannot be read, or empty.
std::string Unreadable(const std::string& path) {
  std::error_code ec;
  // Asked before opening, because on POSIX systems a folder can be opened for reading without an
  // error. With `ec` a failed query counts as false instead of throwing, so a missing path goes on
  // to the open below, which finds the reason.
  if (fs::is_directory(platform::PathFromUtf8(path), ec)) return "is a folder";
  // Cleared so that an old error is not given as the reason if the stream fails without setting
  // errno.
  errno = 0;
  std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
  if (!in)
    return std::string("cannot be read: ") + (errno != 0 ? std::strerror(errno) : "unknown error");
  return "";
}

// Why the access log at `path` cannot be appended to, or empty; a missing
// file is not made, only its folder looked at.
std::string NotAppendable(const std::string& path) {
  std::error_code ec;
  const fs::path file = platform::PathFromUtf8(path);
  if (fs::is_directory(file, ec)) return "is a folder";
  if (fs::exists(file, ec)) {
    errno = 0;
    // Append mode keeps the content of an existing log; plain output mode would empty it.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out)
      return std::string("cannot be written: ") +
             (errno != 0 ? std::strerror(errno) : "unknown error");
    return "";
  }
  const fs::path folder = file.parent_path();
  if (!fs::is_directory(folder, ec))
    return "cannot be made: its folder " + platform::PathToUtf8(folder) + " does not exist";
  if (!platform::CanWrite(platform::PathToUtf8(folder)))
    return "cannot be made: its folder is not writable";
  return "";
}

}  // namespace

ConfigCheck CheckConfig(const Options& options) {
  ConfigCheck check;
  std::error_code ec;
  if (!fs::is_directory(platform::PathFromUtf8(options.root), ec)) {
    check.problems.push_back("the library root " + options.root + " is not a folder");
  } else {
    // Asked only when the root is a folder; otherwise the problem above stands alone.
    check.warnings = StartupWarnings(options.root, options.static_folder);
  }
  auto module = LoadModule(options.module_path);
  if (!module.ok()) check.problems.push_back(module.message());
  if (!options.access_log.empty()) {
    const std::string why = NotAppendable(options.access_log);
    if (!why.empty()) check.problems.push_back("the access log " + options.access_log + " " + why);
  }
  // Only a folder the user named must hold the page. A missing folder fails this test too and
  // gives the same message.
  if (!options.no_page && !options.page_folder_is_default &&
      !fs::is_regular_file(platform::PathFromUtf8(options.page_folder) / "index.html", ec)) {
    check.problems.push_back("--page-folder " + options.page_folder + " holds no index.html");
  }
  // Driven by the table, so a new flag marked names_file is checked here without further code. An
  // empty value means no file was named.
  for (const Flag& flag : FlagTable()) {
    if (!flag.value.names_file) continue;
    const std::string path = flag.value.show(options);
    if (path.empty()) continue;
    const std::string why = Unreadable(path);
    if (!why.empty())
      check.problems.push_back("--" + std::string(flag.name) + " " + path + " " + why);
  }
  // Built only for its error; the policy itself is dropped.
  auto policy = MakeOriginPolicy(options.host, options.server_names, options.allow_origins);
  if (!policy.ok()) check.problems.push_back(policy.message());
  auto users = LoadUsers(options, PasswordTransportOf(options));
  if (!users.ok()) check.problems.push_back(users.message());
  return check;
}

}  // namespace studio_host
