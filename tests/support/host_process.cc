/*
 * Runs programs as child processes, with stdout and stderr going to temporary files that can be
 * read while the child runs and after it ends. Spawn() does the fork and exec for both uses:
 * Launch() keeps the child as a HostProcess once its stderr shows the listening line, while
 * RunHost() and RunProgram() hand the pid to Finish(), which waits for the end. Tested() decides
 * once between the native host and a Windows one under Wine, and the path and line-end helpers
 * follow that choice. Each child is reaped once, and a HostProcess marks that by setting pid_ to
 * -1.
 */
#include "tests/support/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "studio/route_group.h"
#include "tests/support/temp_dir.h"

namespace studio_test {
namespace {

// Folds a wait status into one number as a shell does: exit(3) gives 3, and death by SIGKILL (9)
// gives 137.
int ExitStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

fs::path TempFile(const char* tag) {
  std::string pattern =
      (fs::temp_directory_path() / (std::string("studio-host-") + tag + "-XXXXXX")).string();
  // mkstemp() writes the chosen name over the X's in `pattern` and creates the file. The file has
  // to stay after the close, because Spawn() opens it without O_CREAT.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return pattern;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& command, const fs::path& cwd,
            const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
            bool journal) {
  std::vector<std::string> argv_storage = command;
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_storage, so that vector must be complete before
  // the first one is taken and must outlive the fork. The same holds for envp and env_storage.
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment, with JOURNAL_STREAM naming `err` when asked; made
  // before the fork, as the child may not allocate.
  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // For a journal child an inherited JOURNAL_STREAM is dropped, so that the entry added below is
    // the only one.
    if (!journal || std::string_view(*entry).rfind("JOURNAL_STREAM=", 0) != 0)
      env_storage.push_back(*entry);
  }
  struct stat status {};
  if (journal && ::stat(err.c_str(), &status) == 0) {
    env_storage.push_back(
        "JOURNAL_STREAM=" + std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
        std::to_string(static_cast<unsigned long long>(status.st_ino)));
  }
  std::vector<char*> envp;
  for (std::string& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Both files are opened before chdir(), so relative names still resolve against the parent's
    // directory. Failures leave through _exit(), which does not flush stdio buffers copied from
    // the parent; the parent sees exit status 127.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_TRUNC);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_TRUNC);
    if (out_fd < 0 || err_fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

namespace {

// Waits for `pid` to end and collects its output.
RunResult Finish(pid_t pid, const fs::path& out, const fs::path& err) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after waitpid(), when the child has written all it will.
  RunResult result{ExitStatus(status), ReadFile(out), ReadFile(err)};
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(err, ec);
  return result;
}

TestedHost FindTestedHost() {
  const char* exe = std::getenv("STUDIO_TEST_WINDOWS_HOST");
  if (exe == nullptr || *exe == '\0') {
    return TestedHost{{STUDIO_HOST_PATH}, false, STUDIO_FOREIGN_MODULE_PATH, studio::kAbiTag};
  }
  const char* wine = std::getenv("STUDIO_TEST_WINE");
  std::string abi_tag = studio::kAbiTag;
  // Replaces what follows the last slash, so a tag "x/y/z" becomes "x/y/win64". Without a slash,
  // npos + 1 wraps to 0 and the whole tag is replaced.
  abi_tag.replace(abi_tag.rfind('/') + 1, std::string::npos, "win64");
  return TestedHost{{wine != nullptr && *wine != '\0' ? wine : "wine64", exe},
                    true,
                    (fs::path(exe).parent_path() / "foreign_module.dll").string(),
                    abi_tag};
}

}  // namespace

const TestedHost& Tested() {
  // Initialised on the first call, so later changes to the environment variables have no effect in
  // this process.
  static const TestedHost host = FindTestedHost();
  return host;
}

long ProcStatusKb(pid_t pid, const std::string& field) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  // The colon keeps a longer field name that merely starts with `field` from matching. For "VmRSS:
  // 5120 kB", stol() skips the blanks and stops at " kB", giving 5120.
  const std::size_t at = status.find(field + ":");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size() + 1));
}

std::string HostLineEnds(std::string_view lf_text) {
  std::string out;
  for (char c : lf_text) {
    // The input must have bare LF ends: a CR LF already there would come out as CR CR LF.
    if (c == '\n' && Tested().windows) out += '\r';
    out += c;
  }
  return out;
}

std::string HostNativePath(std::string_view generic) {
  std::string path(generic);
  if (Tested().windows) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string HostLoggedPath(std::string_view generic) {
  std::string logged;
  for (char c : HostNativePath(generic)) {
    if (c == '\\') {
      logged += "\\x5C";
    } else {
      logged += c;
    }
  }
  return logged;
}

std::string HostPath(const fs::path& path) {
  // With a Windows host, "/tmp/lib" becomes "Z:\tmp\lib".
  return Tested().windows ? "Z:" + HostNativePath(path.string()) : path.string();
}

std::unique_ptr<HostProcess> HostProcess::Start(const fs::path& cwd,
                                                std::vector<std::string> args) {
  return StartProgram(Tested().command, cwd, std::move(args));
}

std::unique_ptr<HostProcess> HostProcess::StartProgram(const std::vector<std::string>& command,
                                                       const fs::path& cwd,
                                                       std::vector<std::string> args) {
  return Launch(command, cwd, std::move(args), false);
}

std::unique_ptr<HostProcess> HostProcess::StartAsJournalService(const fs::path& cwd,
                                                                std::vector<std::string> args) {
  return Launch(Tested().command, cwd, std::move(args), true);
}

std::unique_ptr<HostProcess> HostProcess::Launch(const std::vector<std::string>& command,
                                                 const fs::path& cwd, std::vector<std::string> args,
                                                 bool journal) {
  bool has_port = false;
  // The prefix test accepts both "--port" followed by a value and "--port=8123".
  for (const std::string& a : args) has_port = has_port || a.rfind("--port", 0) == 0;
  if (!has_port) {
    args.push_back("--port");
    args.push_back("0");
  }
  // Owned from here on, so when a later step throws, the destructor kills a child still running
  // and removes the files.
  std::unique_ptr<HostProcess> host(new HostProcess());
  host->out_path_ = TempFile("out");
  host->err_path_ = TempFile("err");
  host->pid_ = Spawn(command, cwd, args, host->out_path_, host->err_path_, journal);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string marker = "listening on http";  // http:// or https://
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string err = host->Stderr();
    const std::size_t at = err.find(marker);
    // The line end is required too, since the file may be read while the line is half written and
    // the port cut short. In a line ending in ":8123", the last colon before the line end precedes
    // the port, which gives 8123.
    const std::size_t end = at == std::string::npos ? at : err.find('\n', at);
    if (end != std::string::npos) {
      const std::size_t colon = err.rfind(':', end);
      host->port_ = std::stoi(err.substr(colon + 1, end - colon - 1));
      return host;
    }
    int status = 0;
    if (::waitpid(host->pid_, &status, WNOHANG) == host->pid_) {
      // waitpid() has reaped the child, so its number may be reused; -1 keeps the destructor from
      // signalling it.
      host->pid_ = -1;
      // What it wrote before it ended, read again: it may have come after `err`.
      throw std::runtime_error("studio-host exited with " + std::to_string(ExitStatus(status)) +
                               ": " + host->Stderr() + host->Stdout());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("studio-host did not start listening: " + host->Stderr());
}

HostProcess::~HostProcess() {
  if (pid_ > 0) Stop(SIGKILL);
  std::error_code ec;
  fs::remove(out_path_, ec);
  fs::remove(err_path_, ec);
}

std::string HostProcess::Stdout() const { return ReadFile(out_path_); }
std::string HostProcess::Stderr() const { return ReadFile(err_path_); }

int HostProcess::Stop(int signal) {
  // A host already reaped yields -1, not its earlier status. Signal 0 delivers nothing, which lets
  // Wait() share this code and simply block until the host ends.
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal == SIGTERM && Tested().windows ? SIGINT : signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return ExitStatus(status);
}

// Unlike Launch(), this adds no --port and has no time limit: it blocks until the host ends, so
// `args` must make it end by itself.
RunResult RunHost(const fs::path& cwd, const std::vector<std::string>& args) {
  const fs::path out = TempFile("out");
  const fs::path err = TempFile("err");
  const pid_t pid = Spawn(Tested().command, cwd, args, out, err);
  return Finish(pid, out, err);
}

RunResult RunProgram(const std::string& program, const fs::path& cwd,
                     const std::vector<std::string>& args) {
  const fs::path out = TempFile("out");
  const fs::path err = TempFile("err");
  return Finish(Spawn({program}, cwd, args, out, err), out, err);
}

}  // namespace studio_test
