// HTTPS on the real studio-host: certificates made with the openssl tool,
// the host's answers fetched with curl and looked at with openssl
// s_client.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio_test::HostProcess;
using studio_test::RunProgram;
using studio_test::RunResult;
using studio_test::TempDir;
using studio_test::WriteFile;
using testing::HasSubstr;

// A self-signed certificate for 127.0.0.1 and localhost and its key, as
// `name`.pem and `name`.key in `dir`.
void MakePair(const fs::path& dir, const std::string& name) {
  const RunResult made =
      RunProgram("openssl", dir,
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
                  "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
}

// What openssl s_client tells of the server's certificate and handshake.
std::string Handshake(const fs::path& dir, int port, const std::vector<std::string>& extra) {
  std::string command =
      "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -servername localhost";
  // Single quotes keep an argument such as DEFAULT@SECLEVEL=0 one word in the shell, so an
  // argument must not hold a single quote itself.
  for (const std::string& arg : extra) command += " '" + arg + "'";
  // With nothing to send, s_client ends after the handshake.
  const RunResult result = RunProgram("sh", dir, {"-c", command + " </dev/null"});
  // Both streams are joined and the exit status is left out, so a refused handshake also comes
  // back as text to search.
  return result.out + result.err;
}

class TlsTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
    WriteFile(lib_ / "config.json", R"({"theme":"dark"})");
    // Pair a is the one the host runs with; b is there to replace it on reload and to supply a key
    // that does not fit.
    MakePair(keys_.path(), "a");
    MakePair(keys_.path(), "b");
  }
  void Start(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--tls-cert", studio_test::HostPath(keys_ / "a.pem"),
                                     "--tls-key", studio_test::HostPath(keys_ / "a.key")};
    args.insert(args.end(), more.begin(), more.end());
    host_ = HostProcess::Start(lib_.path(), args);
  }
  // curl over HTTPS, trusting pair a, with the answer's header first.
  RunResult Curl(std::vector<std::string> args) {
    // -s hides the progress meter while -S still prints errors, which the tests show from err. The
    // command runs in the library folder, so names such as upload.png and got.png are looked up
    // there.
    std::vector<std::string> all = {"-s", "-S", "-D", "-", "--cacert", (keys_ / "a.pem").string()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("curl", lib_.path(), all);
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(host_->port()) + path;
  }

  TempDir lib_;
  TempDir keys_;
  // Declared last, so it is destroyed first, while the folders the host uses still exist.
  std::unique_ptr<HostProcess> host_;
};

TEST_F(TlsTest, ServesHttpsOnlyWithTls12And13AndHttp11) {
  Start({"--hsts", "600"});
  EXPECT_THAT(host_->Stderr(), HasSubstr("listening on https://127.0.0.1:"));
  for (const char* version : {"--tlsv1.2", "--tlsv1.3"}) {
    // version + 6 skips --tlsv and leaves 1.2 or 1.3; given as the maximum too, it pins curl to
    // that one version.
    const RunResult config = Curl({version, "--tls-max", version + 6, Url("/api/config")});
    EXPECT_EQ(config.exit_status, 0) << version << ": " << config.err;
    EXPECT_THAT(config.out, testing::StartsWith("HTTP/1.1 200 OK\r\n")) << version;
    EXPECT_THAT(config.out, HasSubstr("\r\nStrict-Transport-Security: max-age=600\r\n"));
    EXPECT_THAT(config.out, testing::EndsWith(R"({"theme":"dark"})"));
  }
  // Older versions, even from a client that offers them.
  EXPECT_THAT(Handshake(keys_.path(), host_->port(), {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}),
              testing::Not(HasSubstr("Cipher is ECDHE")));
  EXPECT_THAT(Handshake(keys_.path(), host_->port(), {"-alpn", "h2,http/1.1"}),
              HasSubstr("ALPN protocol: http/1.1"));
  // Plain HTTP to the TLS port is not served.
  const std::string plain = studio_test::RawExchange(
      host_->port(), "GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The word theme stands in the config that this path serves over TLS, so its absence shows that
  // the config did not get out in the clear.
  EXPECT_THAT(plain, testing::Not(HasSubstr("theme")));
}

// Keep-alive, a body and a file larger than one piece of the file's send,
// over TLS.
TEST_F(TlsTest, KeepAliveBodiesAndFiles) {
  const std::string image(300 * 1024 + 7, 'i');
  WriteFile(lib_ / "static/assets/big.png", image);
  WriteFile(lib_ / "upload.png", "uploaded bytes");
  Start();
  // curl keeps the connection open between two URLs given in one run, so the second request can
  // travel on the first one's connection.
  const RunResult both = Curl({Url("/api/config"), Url("/healthz")});
  EXPECT_EQ(both.exit_status, 0) << both.err;
  EXPECT_THAT(both.out, HasSubstr(R"({"theme":"dark"})"));
  EXPECT_THAT(both.out, HasSubstr(R"({"status":"ok"})"));
  const RunResult upload = Curl({"-F", "file=@upload.png", Url("/api/studio/upload")});
  EXPECT_THAT(upload.out, HasSubstr(R"({"success":true,"path":"upload.png"})"));
  EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets/upload.png"), "uploaded bytes");
  // -o sends the body to got.png, where its bytes can be compared whole, and leaves just the
  // header on stdout.
  const RunResult file = Curl({"-o", "got.png", Url("/static/assets/big.png")});
  EXPECT_EQ(file.exit_status, 0) << file.err;
  EXPECT_EQ(studio_test::ReadFile(lib_ / "got.png"), image);
}

// SIGHUP reads both files again: new connections get the new pair while a
// connection made before goes on; a pair that does not fit leaves the
// running one and says why.
TEST_F(TlsTest, TheFilesAreReadAgainOnSighup) {
  if (studio_test::Tested().windows) GTEST_SKIP() << "Windows has no SIGHUP";
  Start();
  // Each call makes a new handshake, so it sees the certificate in force at that moment. The text
  // sought is 13 characters long; taking 14 adds the one-letter name, as in subject=CN = a. If it
  // is not found, the whole output is returned and shows up in the failure.
  const auto fingerprint = [this] {
    const std::string shown = Handshake(keys_.path(), host_->port(), {});
    const std::size_t at = shown.find("subject=CN = ");
    return at == std::string::npos ? shown : shown.substr(at, 14);
  };
  EXPECT_EQ(fingerprint(), "subject=CN = a");
  // The host was started with the names a.pem and a.key, so the new pair must be copied over them.
  // Both copies come before the signal, so that the reload finds a pair that fits.
  fs::copy_file(keys_ / "b.pem", keys_ / "a.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(keys_ / "b.key", keys_ / "a.key", fs::copy_options::overwrite_existing);
  ASSERT_EQ(::kill(host_->pid(), SIGHUP), 0);
  std::string subject;
  // The host may act on the signal some time after kill returns, so the test asks up to 100 times,
  // 50 ms apart: at most 5 seconds of waiting besides the handshakes.
  for (int i = 0; i < 100 && subject != "subject=CN = b"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    subject = fingerprint();
  }
  EXPECT_EQ(subject, "subject=CN = b");
  // A key of another certificate.
  MakePair(keys_.path(), "c");
  // a.pem holds certificate b by now, so key c does not fit it.
  fs::copy_file(keys_ / "c.key", keys_ / "a.key", fs::copy_options::overwrite_existing);
  ASSERT_EQ(::kill(host_->pid(), SIGHUP), 0);
  std::string err;
  for (int i = 0; i < 100 && err.find("does not match") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    err = host_->Stderr();
  }
  EXPECT_THAT(err, HasSubstr("reload: the TLS certificate cannot take the new settings: "
                             "--tls-key " +
                             (keys_ / "a.key").string() + " does not match the certificate in " +
                             (keys_ / "a.pem").string()));
  EXPECT_EQ(fingerprint(), "subject=CN = b");
  EXPECT_EQ(host_->Stop(SIGTERM), 0);
}

TEST_F(TlsTest, BadFilesStopTheStartWithOneLineThatNamesThem) {
  const std::string cert = studio_test::HostPath(keys_ / "a.pem");
  const std::string key = studio_test::HostPath(keys_ / "a.key");
  const std::string other_key = studio_test::HostPath(keys_ / "b.key");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--tls-cert", cert}, "--tls-cert and --tls-key go together"},
      {{"--tls-cert", studio_test::HostPath(keys_ / "missing.pem"), "--tls-key", key},
       "missing.pem"},
      {{"--tls-cert", key, "--tls-key", key}, "a.key holds no PEM certificate"},
      {{"--tls-cert", cert, "--tls-key", other_key}, "b.key does not match the certificate in "},
  };
  for (const Case& c : cases) {
    const RunResult result = studio_test::RunHost(lib_.path(), c.args);
    EXPECT_EQ(result.exit_status, 2) << c.says;
    EXPECT_THAT(result.err, HasSubstr(c.says));
    // A count of 1 proves that the message is a single line with no other line printed around it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

}  // namespace
