// Starts the real studio-host binary for end-to-end tests.

#ifndef STUDIO_TESTS_SUPPORT_HOST_PROCESS_H_
#define STUDIO_TESTS_SUPPORT_HOST_PROCESS_H_

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace studio_test {

namespace fs = std::filesystem;

// The studio-host that end-to-end tests run: this build's, or with
// STUDIO_TEST_WINDOWS_HOST=PATH that studio-host.exe under Wine (the wine64
// named by STUDIO_TEST_WINE, else the one on PATH). The Windows build puts
// its foreign_module.dll beside the executable.
struct TestedHost {
  std::vector<std::string> command;  // the program and its leading arguments
  bool windows = false;
  std::string foreign_module;  // a module that says another toolchain built it
  std::string abi_tag;         // the tag the host was built with
};
const TestedHost& Tested();

// A value in kB of the /proc status of process `pid`, such as VmRSS or
// VmHWM; -1 when it has none.
long ProcStatusKb(pid_t pid, const std::string& field);

// `lf_text` with the line ends of the documents the tested host writes: CR LF
// on Windows, LF elsewhere.
std::string HostLineEnds(std::string_view lf_text);

// A relative path written with '/' as the tested host writes it in messages,
// and as its log lines show it (they escape a backslash as \x5C).
std::string HostNativePath(std::string_view generic);
std::string HostLoggedPath(std::string_view generic);

// An absolute path of this machine as the tested host names it when it
// made the path from its working directory: Wine shows the root as drive
// Z:, with the host's separators. (A path given whole on its command line
// it names as given.)
std::string HostPath(const fs::path& path);

class HostProcess {
 public:
  // Starts studio-host in `cwd` with `args` (a --port 0 is added unless
  // `args` names a port) and waits until it listens. Throws when it exits
  // or does not listen within 20 seconds.
  static std::unique_ptr<HostProcess> Start(const fs::path& cwd,
                                            std::vector<std::string> args = {});
  // The same for another studio-host, `command` being the program and its
  // leading arguments (an installed copy).
  static std::unique_ptr<HostProcess> StartProgram(const std::vector<std::string>& command,
                                                   const fs::path& cwd,
                                                   std::vector<std::string> args = {});
  // Like Start(), with stderr as a service's is in the journal: its
  // JOURNAL_STREAM names the device and inode of the file stderr goes to.
  static std::unique_ptr<HostProcess> StartAsJournalService(const fs::path& cwd,
                                                            std::vector<std::string> args = {});
  ~HostProcess();  // stops the host if it still runs

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;

  // Sends `signal` and waits; returns the exit status, or 128 + the signal
  // number when the signal ended the process. Windows has no SIGTERM: a
  // Windows host gets SIGINT instead, which Wine turns into Ctrl-C.
  int Stop(int signal);
  // Waits for the host to end by itself; returns as Stop() does.
  int Wait() { return Stop(0); }

 private:
  HostProcess() = default;
  static std::unique_ptr<HostProcess> Launch(const std::vector<std::string>& command,
                                             const fs::path& cwd, std::vector<std::string> args,
                                             bool journal);
  pid_t pid_ = -1;
  int port_ = 0;
  fs::path out_path_;
  fs::path err_path_;
};

struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs studio-host with `args` in `cwd` to its end (for start-up failures).
RunResult RunHost(const fs::path& cwd, const std::vector<std::string>& args);

// Starts `command` (its program found on PATH when it has no slash)
// followed by `args` in `cwd`, its stdout and stderr going to the files
// `out` and `err`, which must exist. With `journal`, its JOURNAL_STREAM
// names `err`. Returns its pid; the caller waits for it.
pid_t Spawn(const std::vector<std::string>& command, const fs::path& cwd,
            const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
            bool journal = false);

// Runs `program` (found on PATH when it has no slash) with `args` in `cwd`
// to its end.
RunResult RunProgram(const std::string& program, const fs::path& cwd,
                     const std::vector<std::string>& args);

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_HOST_PROCESS_H_
