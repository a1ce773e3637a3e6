#include "host/cli.h"

#include <charconv>
#include <filesystem>
#include <thread>

namespace studio_host {
namespace {

using studio::storage::Result;
using studio::storage::Status;

bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args,
                             const std::string& executable_dir, const std::string& working_dir) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = flag.find('=');
        flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
      has_value = true;
    }
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      continue;
    }
    const bool known = flag == "--host" || flag == "--port" || flag == "--module" ||
                       flag == "--static-folder" || flag == "--threads" ||
                       flag == "--max-body-mb" || flag == "--read-timeout" ||
                       flag == "--write-timeout" || flag == "--max-connections";
    if (!known) return Status::Error("unknown argument '" + args[i] + "'");
    if (!has_value) {
      if (i + 1 >= args.size()) return Status::Error(flag + " needs a value");
      value = args[++i];
    }
    std::uint64_t number = 0;
    if (flag == "--host") {
      if (value.empty()) return Status::Error("--host needs an address");
      options.host = value;
    } else if (flag == "--port") {
      if (!ParseUnsigned(value, 65535, &number)) return Status::Error("bad port '" + value + "'");
      options.port = static_cast<std::uint16_t>(number);
    } else if (flag == "--module") {
      if (value.empty()) return Status::Error("--module needs a path");
      options.module_path = value;
    } else if (flag == "--static-folder") {
      if (value.empty()) return Status::Error("--static-folder needs a path");
      options.static_folder = value;
    } else if (flag == "--threads") {
      if (!ParseUnsigned(value, 1024, &number) || number == 0) {
        return Status::Error("bad thread count '" + value + "'");
      }
      options.threads = static_cast<unsigned>(number);
    } else if (flag == "--max-body-mb") {
      if (!ParseUnsigned(value, 1 << 20, &number) || number == 0) {
        return Status::Error("bad body limit '" + value + "'");
      }
      options.max_body_mb = number;
    } else if (flag == "--max-connections") {
      if (!ParseUnsigned(value, 1 << 20, &number) || number == 0) {
        return Status::Error("bad connection limit '" + value + "'");
      }
      options.max_connections = number;
    } else {
      // A day at most keeps the durations far from overflow.
      if (!ParseUnsigned(value, 86400, &number) || number == 0) {
        return Status::Error("bad timeout '" + value + "'");
      }
      (flag == "--read-timeout" ? options.read_timeout_s : options.write_timeout_s) = number;
    }
  }
  namespace fs = std::filesystem;
  if (options.module_path.empty()) {
    options.module_path = (fs::path(executable_dir) / "libstudio_service.so").string();
  }
  // The static folder is reported to handlers as an absolute path.
  options.static_folder = options.static_folder.empty()
                              ? (fs::path(working_dir) / "static").string()
                              : (fs::path(working_dir) / options.static_folder).string();
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  return options;
}

}  // namespace studio_host
