// Several hosts sharing one library on a distributed file system: one
// studio-host on each of two mounts of the same volume, both behind nginx as
// a round-robin load balancer and also addressed directly. A storm of
// registrations, uploads and saves of the same packs goes through all three
// doors while one host is killed with SIGKILL and started again. Afterwards
// every registration answered 200 is in the catalogue exactly once, every
// manifest names only images of its own save, every listing parsed, and the
// next writes clean up what the kill left. A second storm removes records
// and packs into the trash and restores them through both hosts, one of
// them killed: nothing is lost, or in two places.
//
// `make test-shared` mounts a GlusterFS volume, then a MooseFS file system,
// twice each and names the mounts in STUDIO_SHARED_MOUNTS ("A:B"); without
// it both hosts share one local folder. SHARED_SECONDS (default 12) sets
// the storm's length. Registrations come from several clients through each
// host at once, so that each host writes them in batches.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "routes/storage/documents.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/temp_names.h"
#include "routes/storage/trash.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/nginx_balancer.h"
#include "tests/support/pack_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trash_check.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using studio::json::Value;
using studio_test::HostProcess;
using studio_test::HttpResponse;
using studio_test::NginxBalancer;

constexpr int kPacks = 3;
constexpr int kMaxAssets = 4;
constexpr int kUploads = 4;
constexpr int kContested = 300;
constexpr int kClients = 9;

double EnvSeconds(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
}

std::string PackId(int pack) { return "shared" + std::to_string(pack); }
std::string UploadName(int upload) { return "s" + std::to_string(upload) + ".png"; }

using studio_test::ImageToken;
using studio_test::TokenImage;

// The two folders through which the hosts reach one library.
struct SharedFolders {
  fs::path a;
  fs::path b;
};

class SharedLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* mounts = std::getenv("STUDIO_SHARED_MOUNTS");
    std::string text = mounts != nullptr ? mounts : "";
    const std::size_t colon = text.find(':');
    const std::string name = "library-" + std::to_string(::getpid());
    if (colon == std::string::npos) {
      std::printf("STUDIO_SHARED_MOUNTS not set: both hosts share a local folder\n");
      folders_ = {local_.path() / name, local_.path() / name};
    } else {
      folders_ = {fs::path(text.substr(0, colon)) / name, fs::path(text.substr(colon + 1)) / name};
    }
    studio_test::WriteFile(folders_.a / "static/assets.json", R"({"assets":[],"categories":[]})");
    fs::create_directories(folders_.a / "static/assets/packs");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folders_.a, ec);
  }

  std::unique_ptr<HostProcess> StartHost(const fs::path& folder, int port = 0) {
    return HostProcess::Start(folder, {"--threads", "4", "--port", std::to_string(port)});
  }

  // One storm request's outcome. `known` is false for a request cut off by
  // a kill: a failed connection, or nginx's 502 for a host that died under
  // it. Anything else a correct library never answers is kept as a problem.
  struct Outcome {
    bool known = false;
    int status = 0;
    HttpResponse response;
  };
  Outcome Send(int port, const std::string& method, const std::string& target,
               const studio_test::Headers& headers = {}, const std::string& body = "") {
    Outcome outcome;
    try {
      outcome.response = studio_test::Http(port, method, target, headers, body);
    } catch (const std::exception&) {
      return outcome;
    }
    outcome.status = outcome.response.status;
    outcome.known = outcome.status != 502;
    return outcome;
  }
  Outcome PostForm(int port, const std::string& target,
                   const std::vector<studio_test::FormPart>& parts) {
    return Send(port, "POST", target, {{"Content-Type", studio_test::MultipartContentType()}},
                studio_test::MultipartBody(parts));
  }
  Outcome Register(int port, const std::string& id) {
    return Send(port, "POST", "/api/studio/add", {{"Content-Type", "application/json"}},
                R"({"id":")" + id + R"(","label":"shared )" + std::string(100, 'l') + R"("})");
  }
  // A save of `pack` with `count` assets, its name and every label and
  // image carrying `token`.
  Outcome SavePack(int port, int pack, const std::string& token, int count, std::size_t size) {
    std::string assets = "[";
    std::vector<studio_test::FormPart> parts;
    for (int a = 0; a < count; ++a) {
      const std::string id = "a" + std::to_string(a);
      assets += std::string(a == 0 ? "" : ",") + R"({"id":")" + id + R"(","label":")" + token +
                R"(","category":"Shared"})";
      parts.push_back({"file_" + id, TokenImage(token, size), id + ".png"});
    }
    parts.push_back({"packId", PackId(pack)});
    parts.push_back({"packName", token});
    parts.push_back({"assets", assets + "]"});
    return PostForm(port, "/api/studio/save-pack", parts);
  }
  Outcome Upload(int port, int upload, const std::string& token, std::size_t size) {
    return PostForm(port, "/api/studio/upload",
                    {{"file", TokenImage(token, size), UploadName(upload)}});
  }

  void Problem(const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex_);
    problems_.push_back(what);
  }

  // A listing answered 200 parses and is no error listing.
  void CheckListing(const Outcome& outcome, const std::string& door) {
    if (!outcome.known) return;
    if (outcome.status != 200)
      return Problem(door + " GET /assets answered " + std::to_string(outcome.status));
    try {
      const Value listing = outcome.response.json();
      if (listing.find("error") != nullptr)
        Problem(door + " GET /assets answered the error listing: " + outcome.response.body);
    } catch (const std::exception& e) {
      Problem(door + " GET /assets: " + e.what());
    }
  }

  // A manifest served mid-storm belongs to one save: every label is its
  // name.
  void CheckLoadedPack(const Outcome& outcome, const std::string& door) {
    if (!outcome.known || outcome.status == 404) return;
    if (outcome.status != 200)
      return Problem(door + " load-pack answered " + std::to_string(outcome.status) + " " +
                     outcome.response.body);
    try {
      const Value data = *outcome.response.json().find("data");
      const std::string& name = data.find("name")->as_string();
      for (const Value& asset : data.find("assets")->as_array()) {
        if (asset.find("label")->as_string() != name)
          Problem(door + " load-pack mixes saves " + name + " and " +
                  asset.find("label")->as_string());
      }
    } catch (const std::exception& e) {
      Problem(door + " load-pack: " + e.what());
    }
  }

  // One client: random requests through its door until `stop`.
  void Client(int client, const std::atomic<int>& port, const std::string& door,
              const std::atomic<bool>& stop) {
    std::mt19937 random(static_cast<unsigned>(client) * 7919u + 1);
    for (int n = 0; !stop.load(); ++n) {
      const int pick = static_cast<int>(random() % 20);
      const std::string token = "c" + std::to_string(client) + "-" + std::to_string(n);
      const std::size_t size = 512 + random() % (16 * 1024);
      Outcome outcome;
      if (pick < 8) {
        const std::string id = "r-" + token;
        outcome = Register(port, id);
        if (outcome.status == 200) {
          std::lock_guard<std::mutex> hold(mutex_);
          ++answered_[id];
        } else if (outcome.known) {
          Problem(door + " registration of " + id + " answered " + std::to_string(outcome.status) +
                  " " + outcome.response.body);
        }
      } else if (pick < 11) {
        // Ids that several clients try at once, through different hosts.
        const std::string id = "contested-" + std::to_string(random() % kContested);
        outcome = Register(port, id);
        if (outcome.status == 200) {
          std::lock_guard<std::mutex> hold(mutex_);
          ++answered_[id];
        } else if (outcome.known &&
                   !(outcome.status == 400 &&
                     outcome.response.body.find("Asset ID already exists") != std::string::npos)) {
          Problem(door + " registration of " + id + " answered " + std::to_string(outcome.status) +
                  " " + outcome.response.body);
        }
      } else if (pick < 15) {
        const int pack = static_cast<int>(random() % kPacks);
        const int count = 1 + static_cast<int>(random() % kMaxAssets);
        outcome = SavePack(port, pack, token, count, size);
        if (outcome.status == 200) {
          std::lock_guard<std::mutex> hold(mutex_);
          saved_.insert(pack);
          ++saves_;
        } else if (outcome.known) {
          Problem(door + " save of " + PackId(pack) + " answered " +
                  std::to_string(outcome.status) + " " + outcome.response.body);
        }
      } else if (pick < 17) {
        const int upload = static_cast<int>(random() % kUploads);
        outcome = Upload(port, upload, token, size);
        if (outcome.status == 200) {
          std::lock_guard<std::mutex> hold(mutex_);
          uploaded_.insert(upload);
          ++uploads_;
        } else if (outcome.known) {
          Problem(door + " upload answered " + std::to_string(outcome.status) + " " +
                  outcome.response.body);
        }
      } else if (pick < 19) {
        outcome = Send(port, "GET", "/assets");
        CheckListing(outcome, door);
      } else {
        outcome = Send(port, "GET", "/api/studio/load-pack/" + PackId(random() % kPacks));
        CheckLoadedPack(outcome, door);
      }
      if (outcome.status == 200) {
        ++answered_200_;
      } else if (!outcome.known) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // that host is down
      }
    }
  }

  // Temporary files beside the documents, and journals; with `stale_only`
  // the temporaries whose writer is gone, which hold no lock.
  int TempFiles(bool stale_only = false) const {
    std::vector<fs::path> dirs = {folders_.b / "static", folders_.b / "static/assets"};
    for (int pack = 0; pack < kPacks; ++pack)
      dirs.push_back(folders_.b / "static/assets/packs" / PackId(pack));
    int count = 0;
    for (const fs::path& dir : dirs) {
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == studio::storage::kJournalName) {
          count += stale_only ? 0 : 1;
          continue;
        }
        if (!studio::storage::LooksLikeTempName(name)) continue;
        count += !stale_only || IsUnlocked(entry.path()) ? 1 : 0;
      }
    }
    return count;
  }

  static bool IsUnlocked(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool unlocked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    ::close(fd);
    return unlocked;
  }

  // The library as the other mount sees it after the storm.
  void CheckLibrary() {
    auto catalogue = studio::storage::ReadDocument(folders_.b / "static/assets.json");
    ASSERT_TRUE(catalogue.ok()) << catalogue.message();
    std::map<std::string, int> stored;
    for (const Value& record : catalogue->find("assets")->as_array())
      ++stored[record.find("id")->as_string()];
    int duplicates = 0;
    for (const auto& [id, count] : stored) {
      if (count > 1 && ++duplicates <= 5) ADD_FAILURE() << id << " stored " << count << " times";
    }
    int lost = 0;
    for (const auto& [id, count] : answered_) {
      if (count > 1 && ++duplicates <= 5)
        ADD_FAILURE() << id << " answered 200 " << count << " times";
      if (!stored.contains(id) && ++lost <= 5) ADD_FAILURE() << "lost record " << id;
    }
    EXPECT_EQ(duplicates, 0) << "records stored or accepted more than once";
    EXPECT_EQ(lost, 0) << "records answered 200 and missing";

    for (int pack = 0; pack < kPacks; ++pack) {
      const fs::path dir = folders_.b / "static/assets/packs" / PackId(pack);
      if (!fs::exists(dir / "package.json")) {
        EXPECT_FALSE(saved_.contains(pack)) << "lost pack " << PackId(pack);
        continue;
      }
      auto manifest = studio::storage::ReadDocument(dir / "package.json");
      ASSERT_TRUE(manifest.ok()) << manifest.message();
      const std::string& token = manifest->find("name")->as_string();
      for (const Value& asset : manifest->find("assets")->as_array()) {
        const std::string id = asset.find("id")->as_string();
        EXPECT_EQ(asset.find("label")->as_string(), token) << PackId(pack) << " " << id;
        EXPECT_EQ(ImageToken(studio_test::ReadFile(dir / (id + ".png"))), token)
            << PackId(pack) << "'s manifest of save " << token << " names " << id
            << ".png of another save";
      }
    }
    for (int upload = 0; upload < kUploads; ++upload) {
      const fs::path path = folders_.b / "static/assets" / UploadName(upload);
      if (uploaded_.contains(upload)) {
        EXPECT_TRUE(fs::exists(path)) << "lost upload " << upload;
      }
      if (fs::exists(path)) {
        EXPECT_NE(ImageToken(studio_test::ReadFile(path)), "") << path << " is not whole";
      }
    }
    // What the saves and uploads replaced is in the trash, each image whole.
    for (const auto& entry : studio_test::KeptEntries(folders_.b / "static")) {
      for (const auto& file : entry.files) {
        if (file.from.ends_with(".png")) {
          EXPECT_NE(ImageToken(file.bytes), "") << entry.id << " " << file.from << " is not whole";
        }
      }
    }
  }

  // Writes every document once more, through both hosts.
  void RewriteEverything(int port_a, int port_b) {
    EXPECT_EQ(Register(port_a, "rewrite-a").status, 200);
    EXPECT_EQ(Register(port_b, "rewrite-b").status, 200);
    answered_["rewrite-a"]++;
    answered_["rewrite-b"]++;
    for (int pack = 0; pack < kPacks; ++pack) {
      if (!fs::exists(folders_.a / "static/assets/packs" / PackId(pack))) continue;
      const Outcome saved = SavePack(pack % 2 ? port_a : port_b, pack, "rewrite", 2, 1024);
      EXPECT_EQ(saved.status, 200) << saved.response.body;
    }
    for (int upload = 0; upload < kUploads; ++upload) {
      if (!fs::exists(folders_.a / "static/assets" / UploadName(upload))) continue;
      EXPECT_EQ(Upload(upload % 2 ? port_a : port_b, upload, "rewrite", 1024).status, 200);
    }
  }

  studio_test::TempDir local_;
  SharedFolders folders_;
  std::mutex mutex_;
  std::vector<std::string> problems_;
  std::map<std::string, int> answered_;  // registrations answered 200, by id
  std::set<int> saved_;
  std::set<int> uploaded_;
  int saves_ = 0;
  int uploads_ = 0;
  std::atomic<int> answered_200_{0};
};

TEST_F(SharedLibraryTest, TwoHostsBehindABalancerKeepEveryAnsweredWrite) {
  const double seconds = EnvSeconds("SHARED_SECONDS", 12);
  auto host_a = StartHost(folders_.a);
  auto host_b = StartHost(folders_.b);
  std::atomic<int> port_a{host_a->port()};
  std::atomic<int> port_b{host_b->port()};
  auto nginx = NginxBalancer::Start({port_a, port_b});
  std::atomic<int> port_lb{nginx->port()};

  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  const std::atomic<int>* doors[] = {&port_lb, &port_a, &port_b};
  const char* door_names[] = {"nginx", "host A", "host B"};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] { Client(c, *doors[c % 3], door_names[c % 3], stop); });
  }
  const auto start = Clock::now();
  const auto at = [&](double fraction) {
    return start + std::chrono::milliseconds(static_cast<long>(seconds * 1000 * fraction));
  };
  const auto span = [&](double fraction) {
    return std::chrono::milliseconds(static_cast<long>(seconds * 1000 * fraction));
  };
  std::this_thread::sleep_for(at(0.35) - Clock::now());
  const auto killed = Clock::now();
  // A process killed in the middle of a FUSE request ends once the file
  // system answers it, and holds its locks until then: B is measured from
  // when A is gone, for a fifth of the run, and longer (up to 20 s) until it
  // has answered, as a loaded file system can take seconds for one write.
  EXPECT_EQ(host_a->Stop(SIGKILL), 128 + SIGKILL);
  const auto gone = Clock::now();
  const int before_down = answered_200_;
  const int left_by_kill = TempFiles(/*stale_only=*/true);
  std::this_thread::sleep_for(gone + span(0.2) - Clock::now());
  while (answered_200_ == before_down && Clock::now() < gone + std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int while_down = answered_200_ - before_down;
  host_a = StartHost(folders_.a, port_a);
  const auto restarted = Clock::now();
  std::this_thread::sleep_for(std::max(at(1.0), restarted + span(0.2)) - Clock::now());
  stop = true;
  for (std::thread& t : clients) t.join();

  EXPECT_GT(while_down, 0) << "nothing was answered 200 while host A was down";
  for (std::size_t i = 0; i < problems_.size() && i < 10; ++i) ADD_FAILURE() << problems_[i];
  EXPECT_EQ(problems_.size(), 0u) << "answers a shared library must not give";
  CheckLibrary();
  RewriteEverything(port_a, port_b);
  EXPECT_EQ(TempFiles(), 0) << "temporary files left after every document was written again";
  if (!HasFailure()) CheckLibrary();
  const auto since_start = [&](Clock::time_point t) {
    return std::chrono::duration<double>(t - start).count();
  };
  std::printf(
      "storm of %.1f s through nginx and both hosts, host A killed at %.1f s, gone at %.1f s and "
      "restarted at %.1f s: %d answered 200 (%d while A was down); %zu records, %d pack saves, %d "
      "uploads; temporaries without a writer right after the kill: %d, none after the next "
      "writes\n",
      since_start(Clock::now()), since_start(killed), since_start(gone), since_start(restarted),
      answered_200_.load(), while_down, answered_.size(), saves_, uploads_, left_by_kill);
}

// Removals and restores through both hosts at once, one of them killed and
// started again: every record and pack ends in exactly one place, the
// library or the trash, whole, seen through the other mount.
TEST_F(SharedLibraryTest, RemovalsAndRestoresThroughBothHostsLoseNothing) {
  constexpr int kRecords = 24;
  const double seconds = EnvSeconds("SHARED_SECONDS", 12);
  std::string records;
  for (int r = 0; r < kRecords; ++r) {
    const std::string id = "r" + std::to_string(r);
    records += std::string(r == 0 ? "" : ",") + R"({"id":")" + id + R"(","views":{"icon":")" + id +
               R"(.svg"}})";
    studio_test::WriteFile(folders_.a / "static/assets" / (id + ".svg"), "<svg id='" + id + "'/>");
  }
  studio_test::WriteFile(folders_.a / "static/assets.json",
                         R"({"assets":[)" + records + R"(],"categories":[]})");
  for (int pack = 0; pack < kPacks; ++pack) {
    const fs::path dir = folders_.a / "static/assets/packs" / PackId(pack);
    studio_test::WriteFile(
        dir / "package.json",
        R"({"id":")" + PackId(pack) + R"(","assets":[{"id":"i","views":{"icon":"i.svg"}}]})");
    studio_test::WriteFile(dir / "i.svg", "<svg id='" + PackId(pack) + "'/>");
  }

  auto host_a = StartHost(folders_.a);
  auto host_b = StartHost(folders_.b);
  std::atomic<int> port_a{host_a->port()};
  std::atomic<int> port_b{host_b->port()};
  std::atomic<bool> stop{false};
  std::atomic<int> removed{0}, restored{0}, clashed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c) * 104729u + 7);
      while (!stop.load()) {
        // Each request through either host: a restore may take an entry
        // that the other host listed.
        const int port = random() % 2 ? port_a.load() : port_b.load();
        const unsigned pick = random() % 10;
        Outcome outcome;
        if (pick < 4) {
          outcome =
              Send(port, "DELETE", "/api/library/assets/r" + std::to_string(random() % kRecords));
          if (outcome.status == 200) ++removed;
        } else if (pick < 5) {
          outcome = Send(port, "DELETE", "/api/library/packs/" + PackId(random() % kPacks));
          if (outcome.status == 200) ++removed;
        } else {
          const Outcome trash = Send(port, "GET", "/api/library/trash");
          if (trash.status != 200) {
            if (trash.known) Problem("trash listing answered " + std::to_string(trash.status));
            continue;
          }
          const Value entries = trash.response.json();
          if (entries.as_array().empty()) continue;
          const Value& entry = entries.as_array()[random() % entries.as_array().size()];
          const int other = port == port_a.load() ? port_b.load() : port_a.load();
          outcome = Send(other, "POST",
                         "/api/library/trash/" + entry.find("id")->as_string() + "/restore");
          if (outcome.status == 200) ++restored;
          if (outcome.status == 409) ++clashed;
        }
        // 404: another client was first; 409: what it would take came back meanwhile.
        if (outcome.known && outcome.status != 200 && outcome.status != 404 &&
            outcome.status != 409) {
          Problem("answered " + std::to_string(outcome.status) + " " + outcome.response.body);
        }
        if (!outcome.known) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 350)));
  EXPECT_EQ(host_a->Stop(SIGKILL), 128 + SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 200)));
  host_a = StartHost(folders_.a, port_a);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 450)));
  stop = true;
  for (std::thread& t : clients) t.join();
  for (std::size_t i = 0; i < problems_.size() && i < 10; ++i) ADD_FAILURE() << problems_[i];
  EXPECT_GT(removed.load(), 0);
  EXPECT_GT(restored.load(), 0);

  // Whatever host A's kill cut short is finished by the next writers.
  EXPECT_EQ(Send(port_b, "DELETE", "/api/library/assets/no-such-record").status, 404);
  EXPECT_EQ(Send(port_a, "GET", "/assets").status, 200);
  auto catalogue = studio::storage::ReadDocument(folders_.b / "static/assets.json");
  ASSERT_TRUE(catalogue.ok()) << catalogue.message();
  std::map<std::string, int> places;
  for (const Value& record : catalogue->find("assets")->as_array()) {
    const std::string id = record.find("id")->as_string();
    ++places[id];
    EXPECT_EQ(studio_test::ReadFile(folders_.b / "static/assets" / (id + ".svg")),
              "<svg id='" + id + "'/>");
  }
  std::map<std::string, int> packs_kept;
  auto trash = studio::storage::ListTrash(folders_.b / "static");
  ASSERT_TRUE(trash.ok()) << trash.message();
  for (const auto& entry : *trash) {
    const fs::path folder = folders_.b / "static/.trash" / entry.id;
    if (entry.kind == studio::storage::TrashKind::kAsset) {
      const std::string id = entry.data.find("record")->find("id")->as_string();
      ++places[id];
      EXPECT_EQ(studio_test::ReadFile(folder / (id + ".svg")), "<svg id='" + id + "'/>");
    } else if (entry.kind == studio::storage::TrashKind::kPack) {
      ++packs_kept[entry.what];
    }
  }
  for (int r = 0; r < kRecords; ++r) {
    EXPECT_EQ(places["r" + std::to_string(r)], 1) << "r" << r << " in the catalogue or the trash";
  }
  for (int pack = 0; pack < kPacks; ++pack) {
    const bool installed =
        fs::exists(folders_.b / "static/assets/packs" / PackId(pack) / "package.json");
    EXPECT_EQ((installed ? 1 : 0) + packs_kept[PackId(pack)], 1) << PackId(pack);
  }
  std::printf(
      "removals and restores for %.0f s through both hosts, host A killed at %.0f s and restarted "
      "at %.0f s: %d removals, %d restores answered 200, %d restores refused 409; %zu trash "
      "entries at the end\n",
      seconds, seconds * 0.35, seconds * 0.55, removed.load(), restored.load(), clashed.load(),
      trash->size());
}

// Registrations per second and their latency: one client on one host, then
// several clients on one host, then as many through nginx over both hosts.
// Under contention the time above one client's latency is spent waiting
// for the catalogue lock. Runs when SHARED_MEASURE_SECONDS is set.
TEST_F(SharedLibraryTest, MeasureRegistrations) {
  const double seconds = EnvSeconds("SHARED_MEASURE_SECONDS", 0);
  if (seconds <= 0) GTEST_SKIP() << "SHARED_MEASURE_SECONDS not set";
  auto host_a = StartHost(folders_.a);
  auto host_b = StartHost(folders_.b);
  auto nginx = NginxBalancer::Start({host_a->port(), host_b->port()});
  const auto run = [&](const char* what, int port, int clients) {
    // Each run starts from an empty catalogue, as a larger one costs more.
    studio_test::WriteFile(folders_.a / "static/assets.json", R"({"assets":[],"categories":[]})");
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int n = 0; !stop.load(); ++n) {
          const auto begin = Clock::now();
          const Outcome outcome = Register(port, "m" + std::to_string(c) + "-" + std::to_string(n));
          ASSERT_EQ(outcome.status, 200) << outcome.response.body;
          latencies[c].push_back(std::chrono::duration<double>(Clock::now() - begin).count());
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    stop = true;
    for (std::thread& t : threads) t.join();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) return 0.0;
    const double rate = static_cast<double>(all.size()) / seconds;
    std::printf("%-34s %3d clients: %7.1f registrations/s, latency p50 %6.1f ms, p99 %6.1f ms\n",
                what, clients, rate, all[all.size() / 2] * 1000, all[all.size() * 99 / 100] * 1000);
    return rate;
  };
  run("one host, one client", host_a->port(), 1);
  run("one host", host_a->port(), 8);
  const double balanced = run("two hosts behind nginx", nginx->port(), 8);
  run("two hosts behind nginx", nginx->port(), 32);
  // Before registrations went in batches, two hosts on GlusterFS behind
  // nginx took 46 a second from 8 clients; the aim is three times that.
  const char* fs = std::getenv("STUDIO_SHARED_FS");
  std::printf(
      "on %s, two hosts and 8 clients: %.1f registrations/s, %.1f x the 46/s of one at a "
      "time (aim on GlusterFS: 3 x)\n",
      fs != nullptr ? fs : "a local folder", balanced, balanced / 46.0);
}

}  // namespace
