// The host's own routes over HTTP: /healthz, /readyz with the start-up
// warnings about the library root, and /metrics read by the Prometheus
// client's own text parser.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "studio/json/reader.h"
#include "tests/support/host_fixture.h"
#include "tests/support/matchers.h"

namespace {

namespace fs = std::filesystem;
using studio_test::Http;
using studio_test::HttpResponse;
using studio_test::IsHttpError;
using studio_test::KeepAliveConnection;
using studio_test::LibraryHostTest;
using studio_test::ReadFile;
using studio_test::TempDir;
using studio_test::WriteFile;
using testing::HasSubstr;

// The host's warning lines: everything on stderr starting "studio-host: warning: ".
std::vector<std::string> Warnings(const std::string& err) {
  // Each found line is kept from the marker up to its newline, without the newline, in the order
  // written, so tests can compare whole lines with ElementsAre.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = err.find("studio-host: warning: ", at)) != std::string::npos) {
    // A last line with no newline gives end = npos: substr then cuts at the end of the text, and
    // the next find, starting from npos, finds nothing and ends the loop.
    const std::size_t end = err.find('\n', at);
    lines.push_back(err.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Adds to the library fixture a way to read warnings that may come after Start() has returned. The
// tests prepare lib_ before they call Start(), because what the host warns about depends on the
// folders it finds there.
class OpsRoutesTest : public LibraryHostTest {
 protected:
  // The host's start-up warnings, which follow the listening line that
  // Start() waits for: waits (10 s at most) until `count` are written.
  std::vector<std::string> WarningsOnceWritten(std::size_t count) {
    std::vector<std::string> lines = Warnings(host_->Stderr());
    // Polls 500 times at 20 ms. On a timeout the lines read so far are returned rather than a
    // failure raised, so the caller's matcher reports what was missing; more lines than `count`
    // are returned too, and a matcher for an exact list then fails.
    for (int i = 0; i < 500 && lines.size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lines = Warnings(host_->Stderr());
    }
    return lines;
  }
};

// Checks the health answer byte for byte, then the method rules that the three routes share: GET,
// HEAD and OPTIONS are allowed, and a POST is refused with the same list in its Allow field.
TEST_F(OpsRoutesTest, HealthAnswersGetAndHeadOnly) {
  fs::create_directories(lib_ / "static");
  Start();
  const HttpResponse health = Get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_EQ(health.header("cache-control"), "no-store");
  const HttpResponse head = Http(port(), "HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // A HEAD answer announces the length that GET would send, here the 15 bytes of {"status":"ok"},
  // while its own body stays empty.
  EXPECT_EQ(head.header("content-length"), std::to_string(health.body.size()));
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
    const HttpResponse post = Http(port(), "POST", path);
    EXPECT_THAT(post, IsHttpError(405, "Method Not Allowed")) << path;
    EXPECT_EQ(post.header("allow"), "GET, HEAD, OPTIONS") << path;
    EXPECT_EQ(Http(port(), "OPTIONS", path).header("allow"), "GET, HEAD, OPTIONS") << path;
  }
  // Exact paths, as every route.
  EXPECT_THAT(Get("/healthz/"), IsHttpError(404, "Not Found"));
}

// With the flag the three paths answer like any unknown path, a plain 404, so a client cannot tell
// a route that was turned off from one that never existed.
TEST_F(OpsRoutesTest, NoOpsRoutesTurnsThemOff) {
  fs::create_directories(lib_ / "static");
  Start({"--no-ops-routes"});
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
    EXPECT_THAT(Get(path), IsHttpError(404, "Not Found")) << path;
  }
}

// A root without `static` starts, warns once and is not ready until the
// folder exists; readiness follows the folder from then on.
TEST_F(OpsRoutesTest, ReadinessAndTheWarningOnARootWithoutStatic) {
  // lib_ is left without `static` on purpose. The test then takes the folder through four states
  // under one running host: missing, ready, not writable, and replaced by a file. Each answer must
  // follow the disk without a restart.
  Start();
  const std::string folder = studio_test::HostPath(lib_ / "static");
  std::string folder_in_json;  // a Windows host's path holds backslashes
  // Doubles each backslash as JSON does, so C:\lib becomes C:\\lib. The warning on stderr holds
  // the plain path, the /readyz body the escaped one, which is why both forms are needed.
  for (char c : folder) folder_in_json += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_THAT(WarningsOnceWritten(1),
              testing::ElementsAre("studio-host: warning: the library's static folder " + folder +
                                   " does not exist; the listing is empty, registrations and "
                                   "uploads answer 500 until it exists (a pack save creates it); "
                                   "/readyz answers 503 until then"));
  // Readiness and health part here: a missing folder turns /readyz into a 503 with the reason,
  // while /healthz and the listing still answer.
  const HttpResponse missing = Get("/readyz");
  EXPECT_EQ(missing.status, 503);
  EXPECT_EQ(missing.body, R"({"status":"not ready","reason":"static folder )" + folder_in_json +
                              R"( does not exist"})");
  EXPECT_EQ(Get("/healthz").status, 200);  // it serves all the same
  EXPECT_EQ(Get("/assets").body, R"({"assets":[],"categories":[],"packs":[]})");

  fs::create_directories(lib_ / "static");
  EXPECT_EQ(Get("/readyz").body, R"({"status":"ready"})");
  if (::geteuid() != 0) {  // permissions do not bind root
    // Takes away the owner's write bit alone and leaves the other permissions, so the folder still
    // exists and is still a folder; the reason must therefore be the missing write permission and
    // nothing else.
    fs::permissions(lib_ / "static", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(Get("/readyz").body, R"({"status":"not ready","reason":"static folder )" +
                                       folder_in_json + R"( is not writable"})");
    fs::permissions(lib_ / "static", fs::perms::owner_write, fs::perm_options::add);
  }
  // fs::remove deletes a folder only while it is empty and throws otherwise, so this step also
  // relies on the readiness checks having left nothing in it. A plain file then takes the same
  // name.
  fs::remove(lib_ / "static");
  WriteFile(lib_ / "static", "a file");
  EXPECT_EQ(Get("/readyz").body, R"({"status":"not ready","reason":"static folder )" +
                                     folder_in_json + R"( is not a folder"})");
}

// The default `static` exists and the chosen `public` does not, so the two warnings have separate
// causes: the chosen folder is missing, and it is not the one the listing reads. ElementsAre fixes
// their order as well.
TEST_F(OpsRoutesTest, WarningsForAnotherStaticFolder) {
  fs::create_directories(lib_ / "static");
  Start({"--static-folder", "public"});
  const std::string folder = studio_test::HostPath(lib_ / "public");
  EXPECT_THAT(
      WarningsOnceWritten(2),
      testing::ElementsAre(
          "studio-host: warning: the static folder " + folder +
              " does not exist; a pack save creates it, packs load as not found until "
              "then; /readyz answers 503 until then",
          "studio-host: warning: the static folder " + folder +
              " is not the library's static folder " + studio_test::HostPath(lib_ / "static") +
              ": packs saved there can be loaded but are not listed by GET /assets"));
  // `static` has been there since before the start, so this 503 shows that readiness looks at the
  // folder given by --static-folder. Creating `public` is enough to turn it into 200.
  EXPECT_EQ(Get("/readyz").status, 503);
  fs::create_directories(lib_ / "public");
  EXPECT_EQ(Get("/readyz").status, 200);

  // The default library starts without a word.
  Start();
  EXPECT_THAT(Warnings(host_->Stderr()), testing::IsEmpty()) << host_->Stderr();
}

// One sample as the Prometheus client's parser reads it.
struct Sample {
  // The parser gives the family apart from the sample's own name: the counter sample
  // process_cpu_seconds_total belongs to the family process_cpu_seconds, and a histogram's
  // _bucket, _sum and _count samples share one family.
  std::string family, type, name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The samples of a metrics text, parsed by Debian's python3-prometheus-client.
std::vector<Sample> ParseWithPrometheusClient(const std::string& text) {
  // The script runs with this folder as its working directory, which is why it can be given the
  // bare name metrics.txt.
  TempDir dir;
  WriteFile(dir / "metrics.txt", text);
  auto run = studio_test::RunProgram(
      "/usr/bin/python3", dir.path(),
      {(fs::path(STUDIO_SOURCE_DIR) / "tests/e2e/parse_metrics.py").string(), "metrics.txt"});
  // EXPECT is used because gtest's ASSERT macros need a function that returns void. A failure is
  // recorded here and the function goes on.
  EXPECT_EQ(run.exit_status, 0) << run.err;
  auto parsed = studio::json::Parse(run.out);
  EXPECT_TRUE(parsed.ok()) << run.out;
  std::vector<Sample> samples;
  // Output that is not JSON gives an empty list. ValueOf then answers -1 for whatever the test
  // looks up, and RequestsBesidesMetrics answers 0.
  if (!parsed.ok()) return samples;
  for (const auto& item : parsed->as_array()) {
    Sample s{item.find("family")->as_string(),
             item.find("type")->as_string(),
             item.find("name")->as_string(),
             {},
             item.find("value")->as_double()};
    for (const auto& [name, value] : item.find("labels")->as_object()) {
      s.labels[name] = value.as_string();
    }
    samples.push_back(std::move(s));
  }
  return samples;
}

// The value of the sample `name` with exactly `labels`; -1 when absent.
double ValueOf(const std::vector<Sample>& samples, const std::string& name,
               const std::map<std::string, std::string>& labels = {}) {
  // The label sets must be equal, not merely overlap: asking for {route: /assets} does not match a
  // sample that also carries a status. The default, no labels, matches a sample without any. The
  // -1 for an absent sample makes checks such as "at least 0" fail instead of passing by accident.
  for (const Sample& s : samples) {
    if (s.name == name && s.labels == labels) return s.value;
  }
  return -1;
}

// Adds up the request counter over routes and statuses but leaves out /metrics, because each
// scrape made while waiting raises that route's own count and the total would never settle. `at`
// throws if a sample of this counter has no route label.
double RequestsBesidesMetrics(const std::vector<Sample>& samples) {
  double total = 0;
  for (const Sample& s : samples) {
    if (s.name == "studio_http_requests_total" && s.labels.at("route") != "/metrics")
      total += s.value;
  }
  return total;
}

// Sends a known set of requests, waits until the counters have caught up, then checks all figures
// against one and the same scrape, so that they belong together.
TEST_F(OpsRoutesTest, MetricsCountWhatWasSentAndParseWithThePrometheusClient) {
  WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
  Start({"--max-body-mb", "1"});
  std::uint64_t listing_bytes = 0;
  // Adds up the body sizes the client received, to be compared later with the host's own byte
  // counter for this route.
  for (int i = 0; i < 5; ++i) listing_bytes += Get("/assets").body.size();
  EXPECT_EQ(Http(port(), "HEAD", "/assets").status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/nothing").status, 404);
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(
        Post("/api/studio/add", "application/json", std::string(R"({"id":")") + id + "\"}").status,
        200);
  }
  // The id "a" was registered in the loop above, so this second registration is refused with 400.
  // It still reaches the route and counts there.
  EXPECT_EQ(Post("/api/studio/add", "application/json", R"({"id":"a"})").status, 400);
  // The body is one byte longer than 1024 * 1024 = 1048576 bytes, just past the limit of 1 set by
  // --max-body-mb.
  EXPECT_EQ(Post("/api/studio/add", "text/plain", std::string(1024 * 1024 + 1, 'x')).status, 413);
  // In the order sent: 5 listings, 1 HEAD, 3 unknown paths, 2 registrations, 1 duplicate and 1
  // body that is too large, 13 in all.
  constexpr double kSent = 5 + 1 + 3 + 2 + 1 + 1;
  // Answers are counted once written, which may be just after the client
  // read them: wait (5 s at most) until all are.
  std::vector<Sample> samples;
  // The steady clock does not jump when the system time is set, so the wait keeps its length. The
  // do-while makes at least one scrape, and after the loop `samples` holds the last one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    const HttpResponse metrics = Get("/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    samples = ParseWithPrometheusClient(metrics.body);
  } while (RequestsBesidesMetrics(samples) < kSent && std::chrono::steady_clock::now() < deadline);
  // The loop stops as soon as the sum is at least kSent, so equality is checked separately here: a
  // request counted twice would end the loop but fail this line.
  ASSERT_EQ(RequestsBesidesMetrics(samples), kSent);

  // Both labels are needed because ValueOf compares whole label sets. A pair that was never
  // counted comes back as -1, not 0.
  const auto requests = [&](const char* route, const char* status) {
    return ValueOf(samples, "studio_http_requests_total", {{"route", route}, {"status", status}});
  };
  // 5 GET and 1 HEAD share the route and the status. The three requests for /nothing are counted
  // under "other", so unknown paths do not each get a label of their own.
  EXPECT_EQ(requests("/assets", "200"), 6);
  EXPECT_EQ(requests("other", "404"), 3);
  EXPECT_EQ(requests("/api/studio/add", "200"), 2);
  EXPECT_EQ(requests("/api/studio/add", "400"), 1);
  EXPECT_EQ(requests("other", "413"), 1);  // refused before routing
  EXPECT_EQ(ValueOf(samples, "studio_http_request_bodies_refused_total"), 1);
  EXPECT_EQ(ValueOf(samples, "studio_http_requests_in_flight", {{"state", "arriving"}}), 0);
  // The scrape is itself being handled while the host writes this text, hence at least 1. It is no
  // exact value, since an earlier request may not be finished yet.
  EXPECT_GE(ValueOf(samples, "studio_http_requests_in_flight", {{"state", "handling"}}), 1);
  EXPECT_EQ(ValueOf(samples, "studio_http_response_body_bytes_total", {{"route", "/assets"}}),
            static_cast<double>(listing_bytes));  // HEAD sends none

  // The histogram of a route: buckets that only grow, up to +Inf = count.
  const std::string histogram = "studio_http_request_duration_seconds";
  // Relies on the samples keeping the order of the metrics text. `previous` starts at 0 and
  // follows the cumulative counts upwards, so after the loop it holds the last bucket, +Inf.
  double previous = 0;
  int buckets = 0;
  for (const Sample& s : samples) {
    if (s.name != histogram + "_bucket" || s.labels.at("route") != "/api/studio/add") continue;
    EXPECT_EQ(s.type, "histogram");
    EXPECT_GE(s.value, previous) << s.labels.at("le");
    previous = s.value;
    ++buckets;
  }
  // 12 finite bounds and +Inf. The last bucket must hold 3 requests: two registrations and the
  // duplicate. The refused large body is not among them, as it was counted under "other".
  EXPECT_EQ(buckets, 13);
  EXPECT_EQ(previous, 3);
  EXPECT_EQ(ValueOf(samples, histogram + "_count", {{"route", "/api/studio/add"}}), 3);
  EXPECT_GT(ValueOf(samples, histogram + "_sum", {{"route", "/api/studio/add"}}), 0);
  // Nobody has called this route, yet its histogram is there with a count of 0; a missing series
  // would read as -1.
  EXPECT_EQ(ValueOf(samples, histogram + "_count", {{"route", "/api/help/list"}}), 0);
  // Looked up by name alone, because ValueOf would need the exact version label in advance. The
  // ASSERT below guards the iterator before it is read.
  const auto info = std::find_if(samples.begin(), samples.end(),
                                 [](const Sample& s) { return s.name == "studio_host_info"; });
  ASSERT_NE(info, samples.end());
  EXPECT_EQ(info->value, 1);
  EXPECT_THAT(info->labels.at("version"), testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
}

// gunzip of a whole gzip member.
std::string Gunzip(const std::string& bytes) {
  // Room for 64 MiB of text; libdeflate does not grow the buffer and fails if the output does not
  // fit. Passing &size lets the text be shorter than the buffer, and the string is then cut to
  // that size.
  std::string out(64 << 20, '\0');
  std::size_t size = 0;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const auto result =
      libdeflate_gzip_decompress(d, bytes.data(), bytes.size(), out.data(), out.size(), &size);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
  out.resize(size);
  return out;
}

TEST_F(OpsRoutesTest, MetricsHoldTheProcessFamilyAndGoOutCompressedWhenAsked) {
  fs::create_directories(lib_ / "static");
  Start();
  // Read after the host has started and before the scrape, so it is an upper bound for the process
  // start time checked below.
  const double before = static_cast<double>(std::time(nullptr));
  const HttpResponse plain = Get("/metrics");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.header("content-encoding"), "");
  // Vary is sent with the plain answer too, so that a cache between client and host keeps the two
  // encodings apart.
  EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
  const HttpResponse gzipped = Http(port(), "GET", "/metrics", {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(gzipped.status, 200);
  EXPECT_EQ(gzipped.header("content-encoding"), "gzip");
  EXPECT_EQ(gzipped.header("vary"), "Accept-Encoding");
  EXPECT_LT(gzipped.body.size(), plain.body.size() / 3);
  // The values are taken from the compressed answer, which shows that it unpacks to valid metrics
  // text. It is not compared with the plain one, since counters move between two scrapes.
  const std::vector<Sample> samples = ParseWithPrometheusClient(Gunzip(gzipped.body));

  EXPECT_GE(ValueOf(samples, "process_cpu_seconds_total"), 0);
  // More than 1 MiB, a floor that shows the figure is in bytes and not in pages or kilobytes.
  EXPECT_GT(ValueOf(samples, "process_resident_memory_bytes"), 1 << 20);
  // Wine counts neither the private bytes nor the handles of a process,
  // and Windows has no limit of descriptors: those are left out there.
  if (!studio_test::Tested().windows) {
    EXPECT_GT(ValueOf(samples, "process_virtual_memory_bytes"),
              ValueOf(samples, "process_resident_memory_bytes"));
    EXPECT_GE(ValueOf(samples, "process_open_fds"), 3);  // at least stdin, stdout, stderr
    EXPECT_GE(ValueOf(samples, "process_max_fds"), ValueOf(samples, "process_open_fds"));
  }
  // Started within the last minute, and not after the request was sent.
  EXPECT_LE(ValueOf(samples, "process_start_time_seconds"), before + 1);
  EXPECT_GT(ValueOf(samples, "process_start_time_seconds"), before - 60);
  // Families are matched here, so the counter goes without its _total suffix. A missing family
  // would pass this loop unnoticed, but the ValueOf checks above have already required both
  // samples.
  for (const Sample& s : samples) {
    if (s.family == "process_cpu_seconds") {
      EXPECT_EQ(s.type, "counter");
    }
    if (s.family == "process_resident_memory_bytes") {
      EXPECT_EQ(s.type, "gauge");
    }
  }
}

// One Cache-Control field in every answer, whichever part of the host makes
// it (it is counted in the raw head, where two fields would show).
TEST_F(OpsRoutesTest, EveryAnswerCarriesOneCacheControl) {
  WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
  WriteFile(lib_ / "static/assets/a.svg", "<svg/>");
  Start({"--max-body-mb", "1"});
  // The list mixes the host's own routes, the listing, static files, the page, API routes,
  // preflights and refusals, so that answers built in different places are compared by one rule.
  const std::vector<std::string> requests = {"GET /healthz",
                                             "HEAD /healthz",
                                             "GET /readyz",
                                             "GET /metrics",
                                             "OPTIONS /metrics",
                                             "POST /healthz",
                                             "GET /assets",
                                             "HEAD /assets",
                                             "GET /static/assets/a.svg",
                                             "GET /static/nothing",
                                             "GET /nothing",
                                             "DELETE /assets",
                                             "GET /",
                                             "GET /library",
                                             "GET /api/config",
                                             "OPTIONS /api/studio/add"};
  for (const std::string& request : requests) {
    // "Connection: close" makes the host end the connection after its answer, so the exchange can
    // read up to the end.
    const std::string answer = studio_test::RawExchange(
        port(), request + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Stops at the blank line, so text in a body is never counted as a field. Field names are
    // case-insensitive, hence the lower-casing below; the unsigned char parameter matters because
    // std::tolower is undefined for negative values.
    std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::size_t fields = 0;
    // The leading newline ties the match to the start of a line, so the name inside another
    // field's value is not counted. The status line comes first, so a real field has a newline
    // before it. Starting again at `at + 1` moves past the match just found.
    for (std::size_t at = head.find("\ncache-control:"); at != std::string::npos;
         at = head.find("\ncache-control:", at + 1))
      ++fields;
    EXPECT_EQ(fields, 1u) << request << ":\n" << head;
  }
}

// The gauge must go up with connections that are held open and come down once they are closed.
TEST_F(OpsRoutesTest, OpenConnectionsGauge) {
  fs::create_directories(lib_ / "static");
  Start();
  // Each call opens a connection of its own to ask, and that one is in the figure. -1 stands for a
  // missing gauge and equals none of the expected values.
  const auto open_connections = [&] {
    for (const Sample& s : ParseWithPrometheusClient(Get("/metrics").body)) {
      if (s.name == "studio_http_connections_open") return s.value;
    }
    return -1.0;
  };
  // Waits (5 s at most) for the gauge to read `expected`, counting the
  // connection that asks.
  const auto settles_at = [&](double expected) {
    // Polling is needed since the host may notice a closed connection only after the client has
    // closed it. The last value seen is returned, so a failure shows where the gauge got stuck.
    double seen = open_connections();
    for (int i = 0; i < 100 && seen != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seen = open_connections();
    }
    return seen;
  };
  {
    // The pointers keep the connections open up to the end of this block; leaving it destroys them
    // and closes the connections.
    std::vector<std::unique_ptr<KeepAliveConnection>> held;
    std::string answer;
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<KeepAliveConnection>(port()));
      // One answered request per connection proves that the host has accepted it, where a bare
      // connect could still be waiting in the queue.
      ASSERT_EQ(held.back()->Request("GET", "/healthz", "", "", &answer), 200);
    }
    // Three held connections and the one that asks make 4. After the block just the asking one is
    // left.
    EXPECT_EQ(settles_at(4), 4);
  }
  EXPECT_EQ(settles_at(1), 1);
}

}  // namespace
