// Crash safety: a storm of registrations, uploads and pack saves against
// studio-host, which is killed with SIGKILL at random moments and started
// again; registrations come from enough clients at once to go in batches,
// so that kills land in the middle of them. After every kill each document
// on disk parses, every record that was answered 200 is there, once, every
// image is one whole version, and once the same documents have been
// written again no temporary file is left.
// A second storm saves two packs from eight clients at once: after every
// kill and the next listing, each manifest names only images of its own
// save, each trash entry holds the files of one save, and no temporary or
// journal is left. A third removes records and packs, restores them and
// imports packs: nothing is ever lost, or in two places.
//
// CRASH_KILLS (default 50) and CRASH_SEED (default 1) set the run; the
// seed fixes the moments of the kills and the choice of requests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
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
#include "tests/support/matchers.h"
#include "tests/support/pack_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trash_check.h"
#include "tests/support/zips.h"

namespace {

namespace fs = std::filesystem;
using studio::json::Value;
using studio_test::HostProcess;
using studio_test::Http;
using studio_test::IsOk;
using studio_test::PostMultipart;
using studio_test::TempDir;
using studio_test::WriteFile;

constexpr int kPacks = 6;
constexpr int kAssetsPerPack = 4;
constexpr int kUploads = 8;
constexpr int kClients = 6;
// Clients that only register, so that registrations wait for the catalogue
// together and go in batches, and a kill lands in the middle of one.
constexpr int kRegistrars = 8;

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// Image bytes that tell whether they arrived whole: a head naming the
// length, filler, and an end mark.
std::string Image(const std::string& name, unsigned version, std::size_t size) {
  std::string head =
      "IMG " + name + " v" + std::to_string(version) + " " + std::to_string(size) + "\n";
  std::string bytes =
      head + std::string(size - head.size() - 4, static_cast<char>('a' + version % 26)) + "\nEND";
  return bytes;
}

bool IsWholeImage(const std::string& bytes) {
  if (bytes.rfind("IMG ", 0) != 0 || !bytes.ends_with("\nEND")) return false;
  const std::size_t line = bytes.find('\n');
  const std::size_t space = bytes.rfind(' ', line);
  return std::stoul(bytes.substr(space + 1, line - space - 1)) == bytes.size();
}

std::string PackId(int pack) { return "pack" + std::to_string(pack); }
std::string UploadName(int upload) { return "u" + std::to_string(upload) + ".png"; }

// Every save of a pack sends the same assets, so any manifest written for
// it must list exactly these.
std::string PackAssets() {
  std::string assets = "[";
  for (int a = 0; a < kAssetsPerPack; ++a) {
    assets += std::string(a == 0 ? "" : ",") + R"({"id":"a)" + std::to_string(a) +
              R"(","category":"Crash"})";
  }
  return assets + "]";
}

class CrashTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(lib_ / "static/assets.json", R"({"assets":[],"categories":[]})");
    fs::create_directories(lib_ / "static/assets/packs");
  }

  bool Register(int port, const std::string& id) {
    auto response =
        Http(port, "POST", "/api/studio/add", {{"Content-Type", "application/json"}},
             R"({"id":")" + id + R"(","label":"crash )" + std::string(200, 'l') + R"("})");
    return response.status == 200;
  }
  bool SavePack(int port, int pack, unsigned version, std::size_t size) {
    std::vector<studio_test::FormPart> parts = {{"packId", PackId(pack)}, {"assets", PackAssets()}};
    for (int a = 0; a < kAssetsPerPack; ++a) {
      const std::string id = "a" + std::to_string(a);
      parts.push_back({"file_" + id, Image(PackId(pack) + "/" + id, version, size), id + ".png"});
    }
    return PostMultipart(port, "/api/studio/save-pack", parts).status == 200;
  }
  bool Upload(int port, int upload, unsigned version, std::size_t size) {
    const std::string name = UploadName(upload);
    return PostMultipart(port, "/api/studio/upload", {{"file", Image(name, version, size), name}})
               .status == 200;
  }

  // One client of the storm: random requests until told to stop; requests
  // cut off by the kill have no known outcome and count for nothing.
  void Client(int port, unsigned seed, const std::string& tag, const std::atomic<bool>& stop) {
    std::mt19937 random(seed);
    for (int n = 0; !stop.load(); ++n) {
      try {
        const unsigned pick = random() % 10;
        const std::size_t size = 1024 + random() % (64 * 1024);
        if (pick < 5) {
          const std::string id = "r-" + tag + "-" + std::to_string(n);
          if (Register(port, id)) {
            std::lock_guard<std::mutex> hold(mutex_);
            registered_.insert(id);
          }
        } else if (pick < 8) {
          const int pack = static_cast<int>(random() % kPacks);
          if (SavePack(port, pack, random(), size)) {
            std::lock_guard<std::mutex> hold(mutex_);
            saved_packs_.insert(pack);
            ++saves_;
          }
        } else {
          const int upload = static_cast<int>(random() % kUploads);
          if (Upload(port, upload, random(), size)) {
            std::lock_guard<std::mutex> hold(mutex_);
            uploaded_.insert(upload);
            ++uploads_;
          }
        }
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the host is gone
      }
    }
  }

  // What a kill may leave: documents that parse, every answered record
  // once, whole images. Returns the temporary files found.
  int CheckAfterKill() {
    auto catalogue = studio::storage::ReadDocument(lib_ / "static/assets.json");
    EXPECT_THAT(catalogue, IsOk());
    if (catalogue.ok()) {
      std::set<std::string> stored;
      for (const Value& record : catalogue->find("assets")->as_array()) {
        const std::string& id = record.find("id")->as_string();
        EXPECT_TRUE(stored.insert(id).second) << "record " << id << " stored twice";
      }
      for (const std::string& id : registered_) {
        EXPECT_TRUE(stored.contains(id)) << "lost record " << id;
      }
    }
    for (int pack = 0; pack < kPacks; ++pack) {
      const fs::path dir = lib_ / "static/assets/packs" / PackId(pack);
      const fs::path manifest_path = dir / "package.json";
      if (saved_packs_.contains(pack)) {
        EXPECT_TRUE(fs::exists(manifest_path)) << "lost manifest " << pack;
      }
      if (fs::exists(manifest_path)) {
        auto manifest = studio::storage::ReadDocument(manifest_path);
        EXPECT_THAT(manifest, IsOk());
        if (manifest.ok()) {
          EXPECT_EQ(manifest->find("assets")->as_array().size(), std::size_t{kAssetsPerPack});
        }
        for (int a = 0; a < kAssetsPerPack; ++a) {
          // The manifest never names an image that is not there whole.
          const std::string image = studio_test::ReadFile(dir / ("a" + std::to_string(a) + ".png"));
          EXPECT_TRUE(IsWholeImage(image)) << dir << " a" << a;
        }
      }
    }
    for (int upload = 0; upload < kUploads; ++upload) {
      const fs::path path = lib_ / "static/assets" / UploadName(upload);
      if (uploaded_.contains(upload)) {
        EXPECT_TRUE(fs::exists(path)) << "lost upload " << upload;
      }
      if (fs::exists(path)) {
        EXPECT_TRUE(IsWholeImage(studio_test::ReadFile(path))) << path;
      }
    }
    return TempFiles();
  }

  // One client that only registers, until told to stop.
  void Registrar(int port, const std::string& tag, const std::atomic<bool>& stop) {
    for (int n = 0; !stop.load(); ++n) {
      try {
        const std::string id = "b-" + tag + "-" + std::to_string(n);
        if (Register(port, id)) {
          std::lock_guard<std::mutex> hold(mutex_);
          registered_.insert(id);
        }
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the host is gone
      }
    }
  }

  // Temporary files beside the documents.
  int TempFiles() {
    int count = 0;
    std::vector<fs::path> dirs = {lib_ / "static", lib_ / "static/assets"};
    for (int pack = 0; pack < kPacks; ++pack)
      dirs.push_back(lib_ / "static/assets/packs" / PackId(pack));
    for (const fs::path& dir : dirs) {
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        count += studio::storage::LooksLikeTempName(entry.path().filename().string()) ? 1 : 0;
      }
    }
    return count;
  }

  // Writes every document once more: the catalogue, each pack folder on
  // disk and each upload.
  void RewriteEverything(int port) {
    ASSERT_TRUE(Register(port, "rewrite-" + std::to_string(rewrites_++)));
    for (int pack = 0; pack < kPacks; ++pack) {
      if (fs::exists(lib_ / "static/assets/packs" / PackId(pack))) {
        ASSERT_TRUE(SavePack(port, pack, 0, 2048));
        saved_packs_.insert(pack);
      }
    }
    for (int upload = 0; upload < kUploads; ++upload) {
      if (fs::exists(lib_ / "static/assets" / UploadName(upload))) {
        ASSERT_TRUE(Upload(port, upload, 0, 2048));
      }
    }
  }

  TempDir lib_;
  std::mutex mutex_;
  std::set<std::string> registered_;
  std::set<int> saved_packs_;
  std::set<int> uploaded_;
  int saves_ = 0;
  int uploads_ = 0;
  int rewrites_ = 0;
};

TEST_F(CrashTest, KilledHostLeavesEveryDocumentWhole) {
  const int kills = EnvInt("CRASH_KILLS", 50);
  const unsigned seed = static_cast<unsigned>(EnvInt("CRASH_SEED", 1));
  std::mt19937 random(seed);
  int temps_left = 0;
  int survived = 0;
  for (int kill = 0; kill < kills && !HasFailure(); ++kill) {
    auto host = HostProcess::Start(lib_.path(), {"--threads", "4"});
    if (kill > 0) {
      RewriteEverything(host->port());
      EXPECT_EQ(TempFiles(), 0) << "temporary files left after rewriting, kill " << kill;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c, client_seed = static_cast<unsigned>(random())] {
        Client(host->port(), client_seed, std::to_string(kill) + "-" + std::to_string(c), stop);
      });
    }
    for (int r = 0; r < kRegistrars; ++r) {
      clients.emplace_back([&, r] {
        Registrar(host->port(), std::to_string(kill) + "-" + std::to_string(r), stop);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 300));
    EXPECT_EQ(host->Stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    for (std::thread& t : clients) t.join();
    temps_left += CheckAfterKill();
    ++survived;
  }
  {
    auto host = HostProcess::Start(lib_.path(), {"--threads", "4"});
    RewriteEverything(host->port());
    EXPECT_EQ(TempFiles(), 0) << "temporary files left after rewriting";
  }
  std::printf(
      "kills survived: %d (seed %u); answered 200: %zu registrations, %d pack saves, %d uploads; "
      "temporary files left by kills, all removed by the next write: %d\n",
      survived, seed, registered_.size(), saves_, uploads_, temps_left);
  EXPECT_EQ(survived, kills);
}

class PackStormTest : public testing::Test {
 protected:
  static constexpr int kStormPacks = 2;
  static constexpr int kStormAssets = 4;
  static constexpr int kStormClients = 8;

  void SetUp() override { fs::create_directories(lib_ / "static/assets/packs"); }

  fs::path PackDir(int pack) const { return lib_ / "static/assets/packs" / PackId(pack); }

  // A save of `pack` whose name, labels and images all carry `token`.
  bool Save(int port, int pack, const std::string& token, std::mt19937& random) {
    std::string assets = "[";
    std::vector<studio_test::FormPart> parts = {{"packId", PackId(pack)}, {"packName", token}};
    for (int a = 0; a < kStormAssets; ++a) {
      const std::string id = "a" + std::to_string(a);
      assets +=
          std::string(a == 0 ? "" : ",") + R"({"id":")" + id + R"(","label":")" + token + R"("})";
      parts.push_back({"file_" + id, studio_test::TokenImage(token, 256 + random() % (48 * 1024)),
                       id + ".png"});
    }
    parts.push_back({"assets", assets + "]"});
    return PostMultipart(port, "/api/studio/save-pack", parts).status == 200;
  }

  // Each manifest names only images of its own save, each trash entry
  // holds the files of one save, and nothing of a write is left over.
  void CheckPacks(int kill) {
    for (int pack = 0; pack < kStormPacks; ++pack) {
      const fs::path dir = PackDir(pack);
      if (!fs::exists(dir / "package.json")) continue;
      auto manifest = studio::storage::ReadDocument(dir / "package.json");
      ASSERT_TRUE(manifest.ok()) << manifest.message();
      const std::string& token = manifest->find("name")->as_string();
      for (const Value& asset : manifest->find("assets")->as_array()) {
        const std::string id = asset.find("id")->as_string();
        EXPECT_EQ(asset.find("label")->as_string(), token);
        EXPECT_EQ(studio_test::ImageToken(studio_test::ReadFile(dir / (id + ".png"))), token)
            << "kill " << kill << ": " << PackId(pack) << "'s manifest of save " << token
            << " names " << id << ".png of another save";
      }
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(studio::storage::LooksLikeTempName(name) ||
                     name == studio::storage::kJournalName)
            << "kill " << kill << ": left in " << PackId(pack) << ": " << name;
      }
    }
    const auto trash = studio_test::KeptEntries(lib_ / "static");
    for (const auto& entry : trash) {
      std::set<std::string> tokens;
      for (const auto& file : entry.files) {
        tokens.insert(
            file.from.ends_with("package.json")
                ? studio::storage::ParseDocument(file.from, file.bytes)->find("name")->as_string()
                : studio_test::ImageToken(file.bytes));
      }
      EXPECT_EQ(tokens.size(), 1u)
          << "kill " << kill << ": trash entry " << entry.id << " mixes saves";
      EXPECT_EQ(tokens.count(""), 0u) << "kill " << kill << ": trash entry " << entry.id;
    }
    kept_ = trash.size();
  }

  TempDir lib_;
  std::size_t kept_ = 0;
};

TEST_F(PackStormTest, KilledSavesOfOnePackLeaveItWhole) {
  const int kills = EnvInt("CRASH_KILLS", 50);
  const unsigned seed = static_cast<unsigned>(EnvInt("CRASH_SEED", 1));
  std::mt19937 random(seed);
  std::atomic<int> saved{0};
  int journals = 0;   // left by a kill, to be rolled back
  int committed = 0;  // of those, complete: to be rolled forward
  for (int kill = 0; kill < kills && !HasFailure(); ++kill) {
    auto host = HostProcess::Start(lib_.path(), {"--threads", "8"});
    // The next access finishes what the last kill cut short.
    ASSERT_EQ(Http(host->port(), "GET", "/assets").status, 200);
    CheckPacks(kill);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kStormClients; ++c) {
      clients.emplace_back([&, c, client_seed = static_cast<unsigned>(random())] {
        std::mt19937 own(client_seed);
        for (int n = 0; !stop.load(); ++n) {
          const std::string token =
              "k" + std::to_string(kill) + "-c" + std::to_string(c) + "-" + std::to_string(n);
          try {
            if (Save(host->port(), static_cast<int>(own() % kStormPacks), token, own)) ++saved;
          } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the host is gone
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 300));
    EXPECT_EQ(host->Stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    for (std::thread& t : clients) t.join();
    for (int pack = 0; pack < kStormPacks; ++pack) {
      const fs::path journal = PackDir(pack) / studio::storage::kJournalName;
      if (!fs::exists(journal)) continue;
      ++journals;
      committed += studio_test::ReadFile(journal).ends_with("\ncommit\n") ? 1 : 0;
    }
  }
  {
    auto host = HostProcess::Start(lib_.path(), {"--threads", "8"});
    ASSERT_EQ(Http(host->port(), "GET", "/assets").status, 200);
    CheckPacks(kills);
  }
  std::printf(
      "pack storm: %d kills (seed %u), %d saves answered 200, %zu trash entries kept; journals "
      "left by the kills: %d, %d of them complete (rolled forward), the rest rolled back\n",
      kills, seed, saved.load(), kept_, journals, committed);
}

// Removals, restores and imports from six clients at once, the host killed
// at random moments: after every kill and the next accesses, every record
// and every image is in exactly one place, the catalogue or its pack or
// one trash entry, whole; every pack removed is in its folder or in the
// trash, whole; every import answered 200 is a whole pack.
class LibraryStormTest : public testing::Test {
 protected:
  static constexpr int kRecords = 24;
  static constexpr int kStormPacks = 4;
  static constexpr int kStormClients = 6;

  static std::string RecordId(int r) { return "r" + std::to_string(r); }
  static std::string ImageOf(int r) { return "<svg id='r" + std::to_string(r) + "'/>"; }
  static std::string PackImage(int p) { return "<svg id='pack" + std::to_string(p) + "'/>"; }

  void SetUp() override {
    std::string records;
    for (int r = 0; r < kRecords; ++r) {
      records += std::string(r == 0 ? "" : ",") + R"({"id":")" + RecordId(r) +
                 R"(","views":{"icon":")" + RecordId(r) + R"(.svg"}})";
      WriteFile(lib_ / "static/assets" / (RecordId(r) + ".svg"), ImageOf(r));
    }
    WriteFile(lib_ / "static/assets.json", R"({"assets":[)" + records + R"(],"categories":[]})");
    for (int p = 0; p < kStormPacks; ++p) {
      const fs::path dir = lib_ / "static/assets/packs" / PackId(p);
      WriteFile(dir / "package.json",
                R"({"id":")" + PackId(p) + R"(","assets":[{"id":"i","views":{"icon":"i.svg"}}]})");
      WriteFile(dir / "i.svg", PackImage(p));
    }
    import_zip_ = studio_test::MakeZip(
        {{"package.json", R"({"id":"imp","assets":[{"id":"x","views":{"icon":"x.svg"}}]})"},
         {"x.svg", "<svg id='imported'/>"}});
  }

  void Client(int port, unsigned seed, const std::atomic<bool>& stop) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      try {
        const unsigned pick = random() % 10;
        if (pick < 4) {
          const std::string id = RecordId(static_cast<int>(random() % kRecords));
          if (Http(port, "DELETE", "/api/library/assets/" + id).status == 200) ++removals_;
        } else if (pick < 5) {
          const std::string pack = PackId(static_cast<int>(random() % kStormPacks));
          if (Http(port, "DELETE", "/api/library/packs/" + pack).status == 200) ++removals_;
        } else if (pick < 8) {
          const auto trash = Http(port, "GET", "/api/library/trash");
          if (trash.status != 200) continue;
          const Value entries = trash.json();
          if (entries.as_array().empty()) continue;
          const Value& entry = entries.as_array()[random() % entries.as_array().size()];
          const std::string target = "/api/library/trash/" + entry.find("id")->as_string();
          if (Http(port, "POST", target + "/restore").status == 200) ++restores_;
        } else {
          const auto imported =
              PostMultipart(port, "/api/library/packs/import", {{"file", import_zip_, "imp.zip"}});
          if (imported.status == 200) {
            std::lock_guard<std::mutex> hold(mutex_);
            imported_.insert(imported.json().find("id")->as_string());
          }
        }
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the host is gone
      }
    }
  }

  // What the next writers finish first: a removal of no record takes the
  // catalogue's and the asset folder's locks, the listing finishes the
  // packs' writes.
  static void Settle(int port) {
    ASSERT_EQ(Http(port, "DELETE", "/api/library/assets/no-such-record").status, 404);
    ASSERT_EQ(Http(port, "GET", "/assets").status, 200);
  }

  void Check(int kill) {
    SCOPED_TRACE("after kill " + std::to_string(kill));
    auto catalogue = studio::storage::ReadDocument(lib_ / "static/assets.json");
    ASSERT_THAT(catalogue, IsOk());
    std::map<std::string, int> places;  // record id -> how many places hold it
    for (const Value& record : catalogue->find("assets")->as_array()) {
      const std::string id = record.find("id")->as_string();
      ++places[id];
      EXPECT_EQ(studio_test::ReadFile(lib_ / "static/assets" / (id + ".svg")),
                ImageOf(std::stoi(id.substr(1))))
          << id;
    }
    std::map<std::string, int> packs_kept;
    auto trash = studio::storage::ListTrash(lib_ / "static");
    ASSERT_THAT(trash, IsOk());
    for (const studio::storage::TrashEntry& entry : *trash) {
      const fs::path folder = lib_ / "static/.trash" / entry.id;
      if (entry.kind == studio::storage::TrashKind::kAsset) {
        const std::string id = entry.data.find("record")->find("id")->as_string();
        ++places[id];
        EXPECT_EQ(studio_test::ReadFile(folder / (id + ".svg")), ImageOf(std::stoi(id.substr(1))));
      } else if (entry.kind == studio::storage::TrashKind::kPack) {
        ++packs_kept[entry.what];
        EXPECT_EQ(studio_test::ReadFile(folder / "i.svg"),
                  PackImage(std::stoi(entry.what.substr(4))));
      }
    }
    for (int r = 0; r < kRecords; ++r) {
      EXPECT_EQ(places[RecordId(r)], 1) << RecordId(r) << " is in the catalogue or the trash once";
      if (!fs::exists(lib_ / "static/assets" / (RecordId(r) + ".svg"))) continue;
      bool listed = false;
      for (const Value& record : catalogue->find("assets")->as_array())
        listed = listed || record.find("id")->as_string() == RecordId(r);
      EXPECT_TRUE(listed) << RecordId(r) << ".svg is left without its record";
    }
    for (int p = 0; p < kStormPacks; ++p) {
      const fs::path dir = lib_ / "static/assets/packs" / PackId(p);
      const bool installed = fs::exists(dir / "package.json");
      EXPECT_EQ((installed ? 1 : 0) + packs_kept[PackId(p)], 1) << PackId(p);
      if (installed) {
        EXPECT_EQ(studio_test::ReadFile(dir / "i.svg"), PackImage(p));
      }
    }
    for (const std::string& folder : imported_) {
      const fs::path dir = lib_ / "static/assets/packs" / folder;
      EXPECT_TRUE(fs::exists(dir / "package.json")) << "lost import " << folder;
      EXPECT_EQ(studio_test::ReadFile(dir / "x.svg"), "<svg id='imported'/>") << folder;
    }
    // No import shows half of itself.
    for (const auto& entry : fs::directory_iterator(lib_ / "static/assets/packs")) {
      if (!fs::exists(entry.path() / "package.json")) continue;
      auto manifest = studio::storage::ReadDocument(entry.path() / "package.json");
      ASSERT_THAT(manifest, IsOk());
      for (const Value& asset : manifest->find("assets")->as_array()) {
        EXPECT_TRUE(fs::exists(entry.path() / asset.find("views")->find("icon")->as_string()))
            << entry.path();
      }
    }
  }

  TempDir lib_;
  std::string import_zip_;
  std::mutex mutex_;
  std::set<std::string> imported_;
  std::atomic<int> removals_{0};
  std::atomic<int> restores_{0};
};

TEST_F(LibraryStormTest, KilledRemovalsRestoresAndImportsLoseNothing) {
  const int kills = EnvInt("CRASH_KILLS", 50);
  const unsigned seed = static_cast<unsigned>(EnvInt("CRASH_SEED", 1));
  std::mt19937 random(seed);
  int journals = 0;
  for (int kill = 0; kill < kills && !HasFailure(); ++kill) {
    auto host = HostProcess::Start(lib_.path(), {"--threads", "6"});
    Settle(host->port());
    Check(kill);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kStormClients; ++c) {
      clients.emplace_back([&, client_seed = static_cast<unsigned>(random())] {
        Client(host->port(), client_seed, stop);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 300));
    EXPECT_EQ(host->Stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    for (std::thread& t : clients) t.join();
    journals += fs::exists(lib_ / "static" / studio::storage::kJournalName) ? 1 : 0;
  }
  auto host = HostProcess::Start(lib_.path(), {"--threads", "6"});
  Settle(host->port());
  Check(kills);
  auto trash = studio::storage::ListTrash(lib_ / "static");
  std::printf(
      "library storm: %d kills (seed %u); answered 200: %d removals, %d restores, %zu imports; "
      "catalogue journals left by the kills: %d; %zu trash entries at the end\n",
      kills, seed, removals_.load(), restores_.load(), imported_.size(), journals,
      trash.ok() ? trash->size() : 0);
  // A storm whose requests all failed would prove nothing.
  EXPECT_GT(removals_.load(), 0);
  EXPECT_GT(restores_.load(), 0);
  EXPECT_FALSE(imported_.empty());
}

}  // namespace
