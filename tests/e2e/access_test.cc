// Who may read and write, against the real host: users files made by the
// real tools (htpasswd -B, mkpasswd), HTTP Basic, readers and editors on
// every route, the limit on guessing, reloads, the logs, --read-only, and
// the refusal to take passwords in plain text beyond loopback.

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/host_fixture.h"
#include "tests/support/matchers.h"

namespace {

namespace fs = std::filesystem;
using studio_test::Clock;
using studio_test::Headers;
using studio_test::Http;
using studio_test::HttpResponse;
using studio_test::IsHttpError;
using studio_test::ReadFile;
using studio_test::RunProgram;
using studio_test::TempDir;
using studio_test::WriteFile;
using testing::HasSubstr;
using testing::Not;

// The whole challenge a 401 carries when the host runs without --realm. Tests compare it as one
// string, so the realm, the charset and their order all count; the --realm test spells out its own
// text instead.
constexpr char kChallenge[] = "Basic realm=\"studio-host\", charset=\"UTF-8\"";

// Packs three bytes at a time into a 24-bit number and reads it back as four 6-bit indexes into
// the alphabet. For example "ed:" is 0x65643A, which splits into 25, 22, 16 and 58, giving "ZWQ6".
// Empty input gives an empty string.
std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The bytes really present in this group: 3, except for a last group of 1 or 2.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned chunk = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Without the cast to unsigned char, a byte above 0x7F could be sign-extended where char is
      // signed and overwrite the bits already in the chunk. Places past the end of the input shift
      // in zeros.
      chunk = chunk << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes fills n + 1 characters and the rest is padding. "M" alone makes the
      // chunk 0x4D0000: indexes 19 and 16, then two pads, so "TQ==".
      out += k <= n ? kAlphabet[(chunk >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// HTTP Basic credentials: the name ends at the first colon, so a user name here must hold none,
// while a password may. The result is a plain header list to which callers append more headers.
Headers As(const std::string& user, const std::string& password) {
  return {{"Authorization", "Basic " + Base64(user + ":" + password)}};
}

// One line of a users file for `user`, made by the tool a user would use:
// htpasswd -B for bcrypt, mkpasswd for yescrypt and SHA-512 crypt.
std::string UserLine(const std::string& user, const std::string& password,
                     const std::string& method = "bcrypt") {
  TempDir dir;
  studio_test::RunResult run;
  if (method == "bcrypt") {
    // -n prints the line instead of writing a file, -b takes the password from the arguments, and
    // -C 5 sets a low bcrypt cost, which keeps hashing quick.
    run = RunProgram("htpasswd", dir.path(), {"-n", "-b", "-B", "-C", "5", user, password});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // Only the first line of the output is kept, with exactly one newline put back, so that
    // several entries can be joined into one file without blank lines between them.
    return run.out.substr(0, run.out.find('\n')) + "\n";
  }
  run = RunProgram("mkpasswd", dir.path(), {"-m", method, password});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // mkpasswd prints the hash alone, whereas htpasswd prints "user:hash"; the name is therefore put
  // in front here.
  return user + ":" + run.out.substr(0, run.out.find('\n')) + "\n";
}

// Returns the body even when the status is wrong: EXPECT_EQ does not stop the test, so the
// caller's comparison of the body is reported as well.
std::string Session(const HttpResponse& response) {
  EXPECT_EQ(response.status, 200) << response.body;
  return response.body;
}

// Runs each test on a small library and two users files: ed (bcrypt) and yves (yescrypt) are
// editors, rita (SHA-512 crypt) and rob (bcrypt) are readers. SetUp starts no host; each test that
// needs a running one calls Start with the flags it is about. The users files lie in a temporary
// folder of their own, outside the library being served.
class AccessTest : public studio_test::LibraryHostTest {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
    WriteFile(lib_ / "static/assets/icon.svg", "<svg/>");
    WriteFile(lib_ / "config.json", R"({"theme":"dark"})");
    // The leading comment line is part of the check: the users below it must still be read. The
    // hashes are made by running the real tools, so htpasswd and mkpasswd must be installed for
    // these tests.
    WriteFile(users_ / "writers",
              "# editors\n" + UserLine("ed", "ed-pw") + UserLine("yves", "yves-pw", "yescrypt"));
    WriteFile(users_ / "readers",
              UserLine("rita", "rita-pw", "sha-512") + UserLine("rob", "rob-pw"));
  }
  std::string Writers() const { return (users_ / "writers").string(); }
  std::string Readers() const { return (users_ / "readers").string(); }

  // The write most tests try. The id goes into the JSON text unescaped, so it must hold no quote
  // or backslash. The default, no credentials, is an anonymous request.
  HttpResponse Add(const std::string& id, const Headers& credentials = {}) {
    Headers headers = credentials;
    headers.emplace_back("Content-Type", "application/json");
    return Http(port(), "POST", "/api/studio/add", headers, R"({"id":")" + id + R"("})");
  }
  // Looks in the catalogue on disk rather than asking the host, so it shows whether a write took
  // effect whatever the answer said. The quotes around the id keep "e1" from matching inside a
  // longer id.
  bool Stored(const std::string& id) {
    return ReadFile(lib_ / "static/assets.json").find('"' + id + '"') != std::string::npos;
  }

  TempDir users_;
};

TEST_F(AccessTest, WithWritersOnlyReadsStayOpenAndWritesNeedAnEditor) {
  Start({"--writers", Writers()});
  for (const char* path : {"/assets", "/api/config", "/api/help/list", "/static/assets/icon.svg",
                           "/metrics", "/healthz"}) {
    EXPECT_EQ(Get(path).status, 200) << path;
  }
  const HttpResponse anonymous = Add("a1");
  EXPECT_THAT(anonymous, IsHttpError(401, "Unauthorized"));
  EXPECT_EQ(anonymous.header("www-authenticate"), kChallenge);
  EXPECT_FALSE(Stored("a1"));

  EXPECT_EQ(Add("e1", As("ed", "ed-pw")).status, 200);
  EXPECT_EQ(Add("y1", As("yves", "yves-pw")).status, 200) << "a yescrypt hash";
  EXPECT_TRUE(Stored("e1"));
  EXPECT_TRUE(Stored("y1"));

  // Six ways to be wrong: a trailing space in the password, an empty password, an unknown user, a
  // reader whose file this host was not given, undecodable Basic data and another scheme. Each
  // must get the same 401 and challenge, so the answer does not tell which part was wrong.
  for (const Headers& wrong :
       {As("ed", "ed-pw "), As("ed", ""), As("nobody", "ed-pw"), As("rita", "rita-pw"),
        Headers{{"Authorization", "Basic !!"}}, Headers{{"Authorization", "Bearer abc"}}}) {
    SCOPED_TRACE(wrong.front().second);
    const HttpResponse refused = Add("w1", wrong);
    EXPECT_THAT(refused, IsHttpError(401, "Unauthorized"));
    EXPECT_EQ(refused.header("www-authenticate"), kChallenge);
  }
  EXPECT_FALSE(Stored("w1"));
  // Credentials that are wrong are wrong on an open read too.
  EXPECT_THAT(Get("/assets", As("ed", "nope")), IsHttpError(401, "Unauthorized"));
}

TEST_F(AccessTest, APrivateLibraryNeedsAUserForEveryReadButTheProbes) {
  Start({"--writers", Writers(), "--readers", Readers()});
  // "/nothing" and the pack "p" do not exist, yet they must answer 401 and not 404: access is
  // decided first, so a stranger cannot find out which paths exist.
  for (const char* path : {"/assets", "/api/config", "/api/help/list", "/api/studio/load-pack/p",
                           "/static/assets/icon.svg", "/", "/library/", "/metrics", "/nothing"}) {
    SCOPED_TRACE(path);
    const HttpResponse refused = Get(path);
    EXPECT_THAT(refused, IsHttpError(401, "Unauthorized"));
    EXPECT_EQ(refused.header("www-authenticate"), kChallenge);
    // "dark" is the theme SetUp puts in config.json; finding it here would mean that a refusal
    // carried the protected content.
    EXPECT_THAT(refused.body, Not(HasSubstr("dark")));
  }
  EXPECT_EQ(Get("/healthz").status, 200);
  EXPECT_EQ(Get("/readyz").status, 200);

  // ed and yves stand only in the writers file, so their success shows that an editor may read
  // without being listed as a reader too.
  for (const Headers& user :
       {As("rita", "rita-pw"), As("rob", "rob-pw"), As("ed", "ed-pw"), As("yves", "yves-pw")}) {
    SCOPED_TRACE(user.front().second);
    const HttpResponse config = Get("/api/config", user);
    EXPECT_EQ(config.status, 200);
    EXPECT_EQ(config.body, R"({"theme":"dark"})");
    EXPECT_EQ(Get("/static/assets/icon.svg", user).status, 200);
    EXPECT_EQ(Get("/metrics", user).status, 200);
  }
}

TEST_F(AccessTest, AReaderWritingIsForbiddenOnEveryWriteRoute) {
  Start({"--writers", Writers(), "--readers", Readers()});
  EXPECT_THAT(Add("r1", As("rita", "rita-pw")), IsHttpError(403, "Forbidden"));
  Headers reader = As("rob", "rob-pw");
  reader.emplace_back("Content-Type", studio_test::MultipartContentType());
  EXPECT_THAT(Http(port(), "POST", "/api/studio/upload", reader,
                   studio_test::MultipartBody({{"file", "new", "icon.svg"}})),
              IsHttpError(403, "Forbidden"));
  // The upload used the name of an existing file with other content, so the old content shows that
  // nothing was replaced.
  EXPECT_EQ(ReadFile(lib_ / "static/assets/icon.svg"), "<svg/>");
  // Overwrites the Content-Type appended last above and leaves the Authorization header in front
  // of it. Adding another header after that one would make this line replace the wrong entry.
  reader.back() = {"Content-Type", "application/x-www-form-urlencoded"};
  const HttpResponse save = Http(port(), "POST", "/api/studio/save-pack", reader,
                                 studio_test::UrlEncodedBody({{"packId", "p"}, {"assets", "[]"}}));
  EXPECT_THAT(save, IsHttpError(403, "Forbidden"));
  // SetUp creates no packs folder, so one existing now could only come from the refused save.
  EXPECT_FALSE(fs::exists(lib_ / "static/assets/packs"));
  EXPECT_FALSE(Stored("r1"));
}

// The head decides: with Expect: 100-continue the refusal comes at once,
// and no 100 Continue invites the body.
TEST_F(AccessTest, RefusalsComeFromTheHeadBeforeAnyBody) {
  Start({"--writers", Writers(), "--readers", Readers()});
  const struct {
    Headers credentials;
    std::string status_line;
  } cases[] = {
      {{}, "HTTP/1.1 401 Unauthorized"},
      {As("ed", "wrong"), "HTTP/1.1 401 Unauthorized"},
      {As("rita", "rita-pw"), "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) {
    // The head announces 100000 bytes that are never sent. A host that waited for the body before
    // deciding would give no refusal to read.
    std::string head =
        "POST /api/studio/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
        "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 100000\r\n";
    for (const auto& [name, value] : c.credentials) head += name + ": " + value + "\r\n";
    head += "\r\n";
    const int fd = studio_test::ConnectLoopback(port());
    ASSERT_TRUE(studio_test::SendRaw(fd, head));
    // Reads until the host closes the connection, for 20 seconds at most.
    const std::string answer =
        studio_test::ReadUntilClosed(fd, Clock::now() + std::chrono::seconds(20));
    ::close(fd);
    // Only the first status line is compared. An interim "100 Continue" would come before the
    // refusal and so fail the check.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line) << answer;
  }
}

TEST_F(AccessTest, SessionTellsThePageWhoIsSignedInAndWhetherTheyMayWrite) {
  Start();
  // Without users files nobody can sign in and everybody may write, hence a null user with write
  // true. Once writers are given, the same anonymous request must report false.
  EXPECT_EQ(Session(Get("/session")), R"({"user":null,"write":true})");
  Start({"--writers", Writers(), "--readers", Readers()});
  EXPECT_EQ(Session(Get("/session")), R"({"user":null,"write":false})");
  EXPECT_EQ(Session(Get("/session", As("ed", "ed-pw"))), R"({"user":"ed","write":true})");
  EXPECT_EQ(Session(Get("/session", As("rita", "rita-pw"))), R"({"user":"rita","write":false})");
  EXPECT_THAT(Get("/session", As("rita", "x")), IsHttpError(401, "Unauthorized"));
  // Asking to sign in is answered with the challenge until someone has.
  const HttpResponse sign_in = Get("/session?sign-in");
  // Plain /session answers an anonymous page with 200 even in a private library, so that the page
  // can ask without a browser's password prompt; the sign-in query gets the challenge that brings
  // the prompt up.
  EXPECT_THAT(sign_in, IsHttpError(401, "Unauthorized"));
  EXPECT_EQ(sign_in.header("www-authenticate"), kChallenge);
  EXPECT_EQ(Session(Get("/session?sign-in", As("rob", "rob-pw"))),
            R"({"user":"rob","write":false})");
  // The answer depends on who asks, so a stored copy could show one user's session to another or
  // outlast a sign-in.
  EXPECT_EQ(Get("/session").header("cache-control"), "no-store");
}

TEST_F(AccessTest, GuessingIsAnswered429ForAMinuteWhateverIsSent) {
  Start({"--writers", Writers(), "--realm", "Team library"});
  // Odd turns try ed, who exists, and even turns eve, who does not: five failures each. Neither
  // name reaches ten alone, so the block that follows shows that failures are counted together for
  // the client and not per user.
  for (int i = 0; i < 10; ++i) {
    const HttpResponse wrong = Add("g", As(i % 2 ? "ed" : "eve", "guess" + std::to_string(i)));
    EXPECT_EQ(wrong.status, 401) << i;
    EXPECT_EQ(wrong.header("www-authenticate"), "Basic realm=\"Team library\", charset=\"UTF-8\"");
  }
  // The right password and no credentials at all are both refused now, so a guesser cannot learn
  // from the answer that a guess was right.
  for (const Headers& any : {As("ed", "ed-pw"), Headers{}}) {
    const HttpResponse blocked = Add("g", any);
    EXPECT_THAT(blocked, IsHttpError(429, "Too Many Requests"));
    // The block lasts a minute; the lower bound of 55 leaves up to five seconds between the tenth
    // failure and this answer. A missing header makes stoi throw, which fails the test.
    const int retry = std::stoi(blocked.header("retry-after"));
    EXPECT_GE(retry, 55);
    EXPECT_LE(retry, 60);
  }
  // Reads are open on this host, yet a blocked client loses them too.
  EXPECT_THAT(Get("/assets"), IsHttpError(429, "Too Many Requests"));
  EXPECT_EQ(Get("/healthz").status, 200) << "probes are never refused";
  EXPECT_FALSE(Stored("g"));
}

TEST_F(AccessTest, FailuresAreCountedInTheMetrics) {
  Start({"--writers", Writers()});
  EXPECT_EQ(Add("m", As("ed", "wrong")).status, 401);
  EXPECT_EQ(Add("m", As("nobody", "x")).status, 401);
  EXPECT_EQ(Add("m").status, 401) << "no credentials: not a failed attempt";
  EXPECT_EQ(Add("m", As("ed", "ed-pw")).status, 200);
  // The two failures are the wrong password and the unknown user. The newlines on both sides pin
  // the whole line, so a count such as 20 would not match.
  EXPECT_THAT(Get("/metrics").body, HasSubstr("\nstudio_auth_failures_total 2\n"));
}

TEST_F(AccessTest, ReadOnlyRefusesEveryWriteWhoeverAsks) {
  Start({"--read-only"});
  EXPECT_THAT(Add("o1"), IsHttpError(403, "Forbidden"));
  EXPECT_EQ(Get("/assets").status, 200);
  EXPECT_EQ(Session(Get("/session")), R"({"user":null,"write":false})");
  Start({"--read-only", "--writers", Writers(), "--readers", Readers()});
  EXPECT_THAT(Add("o2", As("ed", "ed-pw")), IsHttpError(403, "Forbidden"));
  // An anonymous write gets 403 here, not the 401 of a writable host: signing in would not help,
  // so no password is asked for.
  EXPECT_THAT(Add("o3"), IsHttpError(403, "Forbidden"));
  EXPECT_EQ(Get("/api/config", As("ed", "ed-pw")).status, 200);
  EXPECT_EQ(Session(Get("/session", As("ed", "ed-pw"))), R"({"user":"ed","write":false})");
  EXPECT_FALSE(Stored("o1") || Stored("o2") || Stored("o3"));
}

TEST_F(AccessTest, UsersFilesAreReadAgainOnSighup) {
  if (studio_test::Tested().windows) GTEST_SKIP() << "Windows has no SIGHUP";
  Start({"--writers", Writers()});
  EXPECT_EQ(Add("h1", As("ed", "ed-pw")).status, 200);  // now in the cache

  WriteFile(users_ / "writers", UserLine("ed", "new-pw"));
  ASSERT_EQ(::kill(host_->pid(), SIGHUP), 0);
  int status = 0;
  // The signal is handled while requests go on, so this retries up to 100 times, 50 ms apart.
  // Until the reload the answers differ from 401 and the loop continues; it stops at the first
  // 401, so only one failed sign-in counts towards the limit of ten.
  for (int i = 0; i < 100 && (status = Add("h2", As("ed", "ed-pw")).status) != 401; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 401) << "the old password, cached before, no longer signs in";
  EXPECT_EQ(Add("h3", As("ed", "new-pw")).status, 200);

  // A file that fails keeps the users there were, and the log says why.
  WriteFile(users_ / "writers", "ed:plain-text\n");
  ASSERT_EQ(::kill(host_->pid(), SIGHUP), 0);
  std::string err;
  // Waits for the file name and line number of the complaint, which shows that the second reload
  // has been tried. Checking the user before that could pass merely because nothing had been read
  // yet.
  for (int i = 0; i < 100 && (err = host_->Stderr()).find("writers:1:") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_THAT(err, HasSubstr(Writers() + ":1: the hash of ed is not a hash taken"));
  // What stands in the hash's place may be a password typed by mistake, so the message names the
  // user and the line but does not repeat the text.
  EXPECT_THAT(err, Not(HasSubstr("plain-text")));
  EXPECT_EQ(Add("h4", As("ed", "new-pw")).status, 200);
}

TEST_F(AccessTest, NoLogLineHoldsTheCredentials) {
  TempDir logs;
  for (const char* format : {"combined", "json"}) {
    SCOPED_TRACE(format);
    const fs::path log = logs / (std::string(format) + ".log");
    Start({"--writers", Writers(), "--readers", Readers(), "--access-log", log.string(),
           "--log-format", format});
    // The four requests end in 200, 401, 403 and 400, so that lines for accepted, refused and
    // failed requests are all searched. The last has valid credentials and a broken body, which
    // takes it past the access check to the JSON error.
    EXPECT_EQ(Add(std::string("l-") + format, As("ed", "ed-pw")).status, 200);
    EXPECT_EQ(Add("l2", As("ed", "ed-pw-wrong")).status, 401);
    EXPECT_EQ(Add("l3", As("rita", "rita-pw")).status, 403);
    EXPECT_EQ(Http(port(), "POST", "/api/studio/add",
                   {{"Authorization", "Basic " + Base64("ed:ed-pw")},
                    {"Content-Type", "application/json"}},
                   "{broken")
                  .status,
              400);
    // Stops the host before reading: log lines are written in batches, and a line still waiting
    // would escape the search.
    host_->Stop(SIGTERM);
    const std::string text = ReadFile(log) + host_->Stderr();
    // "ed-pw" also finds "ed-pw-wrong" in clear, but the encoded forms need an entry each:
    // "ed:ed-pw" is 8 bytes and ends in a pad character, so it is not a prefix of the longer
    // encoding.
    for (const std::string& secret :
         std::vector<std::string>{"ed-pw", "rita-pw", Base64("ed:ed-pw"), Base64("ed:ed-pw-wrong"),
                                  Base64("rita:rita-pw")}) {
      EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
    EXPECT_THAT(text, Not(HasSubstr("Basic")));
    if (std::string(format) == "combined") {
      // The user stands in the third field. A failed attempt leaves "-" there, so the name that
      // was tried is not recorded as if it had signed in.
      EXPECT_THAT(text, HasSubstr("127.0.0.1 - ed ["));
      EXPECT_THAT(text, HasSubstr("127.0.0.1 - rita ["));
      EXPECT_THAT(text, HasSubstr("127.0.0.1 - - ["));  // the failed attempt
    } else {
      EXPECT_THAT(text, HasSubstr(R"("user":"ed")"));
      EXPECT_THAT(text, HasSubstr(R"("user":"rita")"));
      EXPECT_THAT(text, HasSubstr(R"("user":null)"));
    }
  }
}

// Behind a trusted proxy the client is the one it names, and a password is
// taken only when the proxy took it over https, or from its own machine.
TEST_F(AccessTest, ThroughATrustedProxyPasswordsCountOnlyOverHttps) {
  Start({"--writers", Writers(), "--trusted-proxy", "127.0.0.1"});
  const auto via = [](const std::string& client, const std::string& proto, Headers headers) {
    headers.emplace_back("X-Forwarded-For", client);
    headers.emplace_back("X-Forwarded-Proto", proto);
    return headers;
  };
  const HttpResponse in_clear = Add("p1", via("203.0.113.5", "http", As("ed", "ed-pw")));
  // The password is right but crossed the network in clear, so the answer is 403 without a
  // challenge; a 401 would make a browser send it again the same way.
  EXPECT_THAT(in_clear, IsHttpError(403, "Forbidden"));
  EXPECT_EQ(in_clear.header("www-authenticate"), "") << "never asks for a password in clear";
  EXPECT_THAT(Add("p2", via("203.0.113.5", "http", {})), IsHttpError(403, "Forbidden"));
  EXPECT_EQ(Add("p3", via("203.0.113.5", "https", As("ed", "ed-pw"))).status, 200);
  EXPECT_EQ(Add("p4", via("127.0.0.1", "http", As("ed", "ed-pw"))).status, 200);
  EXPECT_EQ(Add("p5", As("ed", "ed-pw")).status, 200) << "the proxy's own machine, unproxied";
  EXPECT_FALSE(Stored("p1") || Stored("p2"));

  // Guessing is limited per client the proxy names, not per proxy.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Add("g", via("203.0.113.7", "https", As("ed", "x"))).status, 401);
  }
  EXPECT_EQ(Add("g", via("203.0.113.7", "https", As("ed", "ed-pw"))).status, 429);
  EXPECT_EQ(Add("p6", via("203.0.113.8", "https", As("ed", "ed-pw"))).status, 200);
}

TEST_F(AccessTest, OverTlsPasswordsAreTaken) {
  TempDir keys;
  const auto made =
      RunProgram("openssl", keys.path(),
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", "k.key", "-out", "c.pem", "-days", "2", "-subj",
                  "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::vector<std::string> tls = {"--tls-cert", (keys / "c.pem").string(), "--tls-key",
                                        (keys / "k.key").string()};
  std::vector<std::string> args = {"--writers", Writers()};
  args.insert(args.end(), tls.begin(), tls.end());
  Start(args);
  // Returns just the HTTP status as text, since the body is discarded and -w prints the code. The
  // -d option makes the request a POST. If the TLS connection fails, curl prints 000, which
  // matches neither expectation.
  const auto curl = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> all = {"-s",
                                    "-o",
                                    "/dev/null",
                                    "-w",
                                    "%{http_code}",
                                    "--cacert",
                                    (keys / "c.pem").string(),
                                    "-H",
                                    "Content-Type: application/json",
                                    "-d",
                                    R"({"id":"t1"})"};
    all.insert(all.end(), extra.begin(), extra.end());
    all.push_back("https://127.0.0.1:" + std::to_string(port()) + "/api/studio/add");
    return RunProgram("curl", lib_.path(), all).out;
  };
  // Both calls send the id t1; the refused first one must leave it free for the second.
  EXPECT_EQ(curl({}), "401");
  EXPECT_EQ(curl({"-u", "ed:ed-pw"}), "200");
  EXPECT_TRUE(Stored("t1"));

  // Beyond loopback, TLS or a trusted proxy lets the host take passwords.
  for (std::vector<std::string> safe :
       {tls, std::vector<std::string>{"--trusted-proxy", "10.0.0.1"}}) {
    // --check-config judges the settings and exits, so nothing is left listening on 0.0.0.0. Both
    // variants hold real writers, without which there would be no passwords to protect.
    safe.insert(safe.end(), {"--writers", Writers(), "--host", "0.0.0.0", "--check-config"});
    const auto checked = studio_test::RunHost(lib_.path(), safe);
    EXPECT_EQ(checked.exit_status, 0) << checked.err;
  }
}

TEST_F(AccessTest, StartUpRefusesFilesAndSettingsItCannotServeSafely) {
  WriteFile(
      users_ / "apr1", "# made with -m\n" + [] {
        TempDir dir;
        return RunProgram("htpasswd", dir.path(), {"-n", "-b", "-m", "eve", "eve-pw"}).out;
      }());
  WriteFile(users_ / "plain", "eve:eve-pw\n");
  // Each row pairs arguments with a piece of the message they must cause: a file and line, or the
  // option concerned. In the second row the writers file is good, so the complaint must come from
  // the readers. The realm with a quote would end the quoted string in the challenge too early.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--writers", (users_ / "apr1").string()},
       (users_ / "apr1").string() + ":2: the hash of eve is an MD5 hash"},
      {{"--readers", (users_ / "plain").string(), "--writers", Writers()},
       (users_ / "plain").string() + ":1: the hash of eve is not a hash taken"},
      {{"--writers", (users_ / "missing").string()}, "missing"},
      {{"--readers", Readers()}, "--readers"},  // nobody could write
      {{"--writers", Writers(), "--host", "0.0.0.0"}, "--tls-cert"},
      {{"--writers", Writers(), "--realm", "a\"b"}, "--realm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const auto run = studio_test::RunHost(lib_.path(), c.args);
    // The same mistake exits with 2 on a real start and with 1 under --check-config; scripts can
    // tell the two apart, so both codes are pinned.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // eve-pw stands in clear in the "plain" file, so this shows that the error does not quote the
    // line it rejects.
    EXPECT_THAT(run.err, Not(HasSubstr("eve-pw")));
    EXPECT_THAT(run.err, Not(HasSubstr("listening")));
    auto check = c.args;
    check.push_back("--check-config");
    const auto checked = studio_test::RunHost(lib_.path(), check);
    EXPECT_EQ(checked.exit_status, 1);
    EXPECT_THAT(checked.err, HasSubstr(c.message));
  }
  // Allowed on purpose, passwords may cross the network in plain text.
  const auto unsafe = studio_test::RunHost(
      lib_.path(),
      {"--writers", Writers(), "--host", "0.0.0.0", "--allow-plain-auth", "--check-config"});
  EXPECT_EQ(unsafe.exit_status, 0) << unsafe.err;
}

}  // namespace
