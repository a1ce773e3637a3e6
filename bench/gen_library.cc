// gen_library: writes a synthetic asset library for the benchmarks.
//
//   gen_library --out DIR [--seed N] [--builtin N] [--categories N]
//               [--packs N] [--pack-assets N] [--config-bytes N]
//               [--manual-pages N] [--empty-catalogue]
//
// The same flags and seed always give the same bytes: the pseudo-random
// source is our own, not the standard library's distributions, whose output
// differs between implementations. Documents are written in the stored form
// the server itself writes (indent 2 for the catalogue, 4 for manifests).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "routes/storage/documents.h"
#include "studio/json/value.h"
#include "studio/json/writer.h"

namespace {

namespace fs = std::filesystem;
using studio::json::Array;
using studio::json::Object;
using studio::json::Value;

// Turns command-line flags into a library on disk: a catalogue, one folder and manifest per pack,
// a configuration file and manual pages. main fills this struct, then passes a single random
// generator through the builders in a fixed order. Every draw moves the shared generator on, so an
// extra draw in one builder changes what is generated after it. The builders return JSON trees or
// names, and main serialises them and hands the text to the file writer. The first failed write
// stops the remaining ones and makes the exit code 1.
struct Options {
  fs::path out;
  std::uint64_t seed = 7;
  int builtin = 1000;
  int categories = 20;
  int packs = 200;
  int pack_assets = 20;
  int config_bytes = 1024;
  int manual_pages = 50;
  bool empty_catalogue = false;  // a catalogue with no records, for registration runs
};

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state moves by a fixed odd step, so it visits all 2^64 values before repeating; the shifts
  // and multiplications mix a copy and leave the state itself alone.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1 by remainder. n must be positive: zero would divide by zero, which is why
  // main refuses zero categories.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
  }

 private:
  std::uint64_t state_;
};

const std::vector<std::string> kWords = {
    "router",  "switch", "server",   "cloud",   "database", "queue",   "gateway",  "firewall",
    "client",  "laptop", "phone",    "sensor",  "decision", "process", "terminal", "document",
    "storage", "cache",  "balancer", "cluster", "node",     "service", "user",     "group",
    "arrow",   "box",    "circle",   "diamond", "star",     "hexagon", "note",     "frame"};
// Labels with characters outside ASCII, as translated libraries carry them.
const std::vector<std::string> kForeignWords = {"상자",   "서버",     "Größe", "Ñandú",
                                                "データ", "μετρητής", "café"};

// Pads with zeros on the left but doesn't cut: Padded(7, 4) is "0007", Padded(12345, 4) stays
// "12345". Names beyond the width therefore no longer sort in numeric order.
std::string Padded(int n, int width) {
  std::string digits = std::to_string(n);
  // Also guards the unsigned subtraction below, which would wrap for a number longer than the
  // width.
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

// Takes three draws whichever list the second word comes from, so a foreign word doesn't shift the
// values drawn later.
std::string Label(Random& rng) {
  std::string label = rng.Pick(kWords);
  // Works on one byte, so the first word must begin with a lowercase ASCII letter, as all of
  // kWords do: 'r' becomes 'R'.
  label[0] = static_cast<char>(label[0] - 'a' + 'A');
  label += ' ';
  label += rng.Below(8) == 0 ? rng.Pick(kForeignWords) : rng.Pick(kWords);
  return label;
}

// Assets refer to a category by this label, not by its id, so Catalogue must build its category
// labels here too. Index 0 gives "Category 01".
std::string CategoryName(int index) { return "Category " + Padded(index + 1, 2); }

Value BuiltinAsset(Random& rng, int index, int categories) {
  const std::string id = "asset-" + Padded(index, 4);
  const std::string image = id + ".svg";
  Object views;
  // Both views name the same image. The generator writes no image files, just the names.
  views.append("icon", image);
  views.append("front", image);
  Object size;
  size.append("width", 40 + rng.Below(200));
  size.append("height", 40 + rng.Below(200));
  Array tags;
  // The count is drawn once, in the initialiser, and gives one to three tags. The same word may
  // come up twice.
  for (int t = 0, n = 1 + rng.Below(3); t < n; ++t) tags.push_back(rng.Pick(kWords));
  Object asset;
  asset.append("id", id);
  asset.append("label", Label(rng));
  asset.append("category", CategoryName(rng.Below(categories)));
  asset.append("views", std::move(views));
  asset.append("size", std::move(size));
  // Runs from 0.25 to 3.0 in quarters, which a double holds exactly.
  asset.append("scale", 0.25 * (1 + rng.Below(12)));
  asset.append("tags", std::move(tags));
  return asset;
}

// An empty catalogue still lists its categories. Skipping the assets also skips their draws, so
// the manifests and later files differ from those of a full run with the same seed.
Value Catalogue(Random& rng, const Options& options) {
  Array assets;
  if (!options.empty_catalogue) {
    for (int i = 0; i < options.builtin; ++i)
      assets.push_back(BuiltinAsset(rng, i, options.categories));
  }
  Array categories;
  for (int c = 0; c < options.categories; ++c) {
    Object category;
    category.append("id", "category-" + Padded(c + 1, 2));
    category.append("label", CategoryName(c));
    // Counts from zero while the id and label count from one: the first category is "category-01"
    // with order 0.
    category.append("order", c);
    categories.push_back(std::move(category));
  }
  Object catalogue;
  catalogue.append("assets", std::move(assets));
  catalogue.append("categories", std::move(categories));
  return catalogue;
}

// A manifest as a pack save writes it.
Value Manifest(Random& rng, const std::string& pack_id, int pack_assets, int categories) {
  Array assets;
  for (int i = 0; i < pack_assets; ++i) {
    // The index keeps ids distinct within a pack even when a word repeats. Different packs can
    // still share an id.
    const std::string id = rng.Pick(kWords) + "-" + Padded(i, 2);
    const std::string image = id + (rng.Below(2) == 0 ? ".png" : ".svg");
    Object views;
    views.append("icon", image);
    views.append("front", image);
    Object entry;
    entry.append("id", id);
    entry.append("label", Label(rng));
    entry.append("category", CategoryName(rng.Below(categories)));
    entry.append("views", std::move(views));
    assets.push_back(std::move(entry));
  }
  Object manifest;
  manifest.append("id", pack_id);
  // Drops the five characters of "pack-", so "pack-0042" gives a name starting "Pack 0042". An id
  // shorter than five characters would make substr throw.
  manifest.append("name", "Pack " + pack_id.substr(5) + " " + Label(rng));
  manifest.append("vendor", "Vendor " + std::to_string(1 + rng.Below(12)));
  manifest.append("version", "1.0.0");
  manifest.append("assets", std::move(assets));
  return manifest;
}

// A configuration object of about `bytes` bytes as stored.
Value Config(Random& rng, int bytes) {
  Object grid;
  grid.append("size", 16);
  grid.append("snap", true);
  Object config;
  config.append("title", "Diagram Studio");
  config.append("theme", "light");
  config.append("grid", std::move(grid));
  Object shortcuts;
  config.append("shortcuts", Object());
  // Measures the whole stored text before each addition and stops within 40 bytes of the target,
  // leaving room for one more shortcut line. For 1024 bytes it stops once the text reaches 984. A
  // target smaller than the fixed members adds no shortcuts, and the result may then exceed it.
  for (int i = 0; studio::json::WriteStored(config, 2, studio::json::LineEnd::kLf).size() + 40 <
                  static_cast<std::size_t>(bytes);
       ++i) {
    shortcuts.append("action_" + Padded(i, 3),
                     "Ctrl+" + std::string(1, static_cast<char>('A' + rng.Below(26))));
    // Passed without a move because the next round appends to the same object.
    config.set("shortcuts", shortcuts);
  }
  return config;
}

std::vector<std::string> ManualNames(Random& rng, int pages) {
  std::vector<std::string> names;
  if (pages > 0) names.push_back("guide.md");
  // Starts at 1 because guide.md counts as the first page: 50 pages are the guide and 49 numbered
  // names. The number keeps names distinct when the words repeat.
  for (int i = 1; i < pages; ++i) {
    names.push_back(Padded(i, 2) + "_" + rng.Pick(kWords) + "_" + rng.Pick(kWords) + ".md");
  }
  return names;
}

bool WriteText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write that fails late, on a full disk for instance, shows up
  // in the check below.
  out.close();
  if (!out) std::fprintf(stderr, "gen_library: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// Accepts 0 to 1000000 and leaves *out as it was on failure, so an option keeps its default until
// a valid value arrives.
bool ParseInt(const char* text, int* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Refuses text without digits, trailing characters as in "12x", and values out of range. On
  // overflow strtol returns the nearest limit of long, which the range check also refuses.
  if (end == text || *end != '\0' || value < 0 || value > 1000000) return false;
  *out = static_cast<int>(value);
  return true;
}

// Returns the exit code for bad arguments, 2, so that main can return the call directly; failures
// to write give 1.
int Usage() {
  std::fputs(
      "usage: gen_library --out DIR [--seed N] [--builtin N] [--categories N] [--packs N]\n"
      "                   [--pack-assets N] [--config-bytes N] [--manual-pages N] "
      "[--empty-catalogue]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Maps each count flag to its field, so a new count needs one entry here besides its field. The
  // pointers lead into `options`, which must stay in place while flags are parsed.
  std::map<std::string, int*> ints = {{"--builtin", &options.builtin},
                                      {"--categories", &options.categories},
                                      {"--packs", &options.packs},
                                      {"--pack-assets", &options.pack_assets},
                                      {"--config-bytes", &options.config_bytes},
                                      {"--manual-pages", &options.manual_pages}};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Handled before the check for a following argument because this flag takes no value.
    if (flag == "--empty-catalogue") {
      options.empty_catalogue = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (flag == "--out") {
      options.out = value;
    } else if (flag == "--seed") {
      // The seed uses the full 64 bits, so it bypasses ParseInt and its upper limit.
      options.seed = std::strtoull(value, nullptr, 10);
    } else if (auto it = ints.find(flag); it != ints.end()) {
      if (!ParseInt(value, it->second)) return Usage();
    } else {
      return Usage();
    }
  }
  if (options.out.empty() || options.categories == 0) return Usage();

  Random rng(options.seed);
  const fs::path packs_folder = studio::storage::PacksFolder(options.out / "static");
  std::error_code ec;
  fs::create_directories(packs_folder, ec);
  fs::create_directories(options.out / "manual", ec);
  if (ec) {
    std::fprintf(stderr, "gen_library: cannot create %s: %s\n", options.out.c_str(),
                 ec.message().c_str());
    return 1;
  }

  bool ok = WriteText(
      options.out / studio::storage::CataloguePath(),
      studio::json::WriteStored(Catalogue(rng, options), studio::storage::kCatalogueIndent,
                                studio::json::LineEnd::kLf));
  for (int p = 0; p < options.packs && ok; ++p) {
    const std::string pack_id = "pack-" + Padded(p, 4);
    // The error code isn't examined here: without the folder, writing the manifest below fails and
    // ends the loop.
    fs::create_directories(packs_folder / pack_id, ec);
    const Value manifest = Manifest(rng, pack_id, options.pack_assets, options.categories);
    ok = WriteText(packs_folder / pack_id / studio::storage::kManifestName,
                   studio::json::WriteStored(manifest, studio::storage::kManifestIndent,
                                             studio::json::LineEnd::kLf));
  }
  if (ok)
    ok = WriteText(options.out / "config.json",
                   studio::json::WriteStored(Config(rng, options.config_bytes), 2,
                                             studio::json::LineEnd::kLf));
  // All names are drawn before the first page text, so the number of pages also affects the words
  // inside the pages.
  for (const std::string& name : ManualNames(rng, options.manual_pages)) {
    if (!ok) break;
    ok = WriteText(options.out / "manual" / name,
                   "# " + name + "\n\nThis page explains " + rng.Pick(kWords) + ".\n");
  }
  return ok ? 0 : 1;
}
