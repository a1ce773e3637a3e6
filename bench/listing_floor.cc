// listing_floor: the least work a catalogue listing can do, in one thread.
//
//   listing_floor --dir LIBRARY [--seconds S | --rounds N] [--dump FILE] [--bound]
//
// Each round makes the listing's system calls (stat of the catalogue, the
// packs folder listing, a stat of every pack folder and manifest, open,
// fstat, read and close of every document), parses every document with
// RapidJSON's Document, builds the same answer (view paths, "pack_id",
// default "category", the pack list) and serialises it to memory. Prints one
// JSON line with the CPU time per round; --dump writes one answer. With
// --rounds it makes exactly N rounds after the first (for counting system
// calls), else as many as fit in S seconds of CPU.
//
// With --bound each round does only what no listing can do without: the
// system calls that read every document (open, fstat, read and close of
// the catalogue and of each manifest, opened below the packs folder, and
// the folder's listing), into one buffer, and one copy of an answer of the
// size the listing makes. What a listing costs above it is parsing and
// writing JSON.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/floor_support.h"

namespace {

namespace fsu = floor_support;
using rapidjson::Document;
using rapidjson::MemoryPoolAllocator;
using rapidjson::Value;

constexpr unsigned kParseFlags =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNanAndInfFlag;

// Parses `path` into `doc`; an object or death.
void ReadObject(const std::string& path, std::string* text, Document* doc) {
  if (!fsu::ReadWhole(path.c_str(), text)) fsu::Die("cannot read " + path);
  doc->Parse<kParseFlags>(text->data(), text->size());
  if (doc->HasParseError() || !doc->IsObject()) fsu::Die("bad document " + path);
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) fsu::Die("cannot list " + dir);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

void AppendMember(Value& array, Value& doc, const char* name, MemoryPoolAllocator<>& alloc) {
  auto it = doc.FindMember(name);
  if (it == doc.MemberEnd()) return;
  for (Value& element : it->value.GetArray()) array.PushBack(element.Move(), alloc);
}

// One listing, serialised into `out`.
void Listing(rapidjson::StringBuffer* out) {
  MemoryPoolAllocator<> alloc;
  std::string text;
  Value assets(rapidjson::kArrayType);
  Value categories(rapidjson::kArrayType);
  Value packs(rapidjson::kArrayType);

  const std::string catalogue_path = "static/assets.json";
  if (fsu::Exists(catalogue_path.c_str())) {
    Document catalogue(&alloc);
    ReadObject(catalogue_path, &text, &catalogue);
    AppendMember(assets, catalogue, "assets", alloc);
    AppendMember(categories, catalogue, "categories", alloc);
  }

  const std::string packs_folder = "static/assets/packs";
  if (fsu::Exists(packs_folder.c_str())) {
    std::vector<std::string> names = ListNames(packs_folder);
    std::sort(names.begin(), names.end());
    for (const std::string& folder : names) {
      const std::string pack_path = packs_folder + "/" + folder;
      if (!fsu::IsDirectory(pack_path.c_str())) continue;
      const std::string manifest_path = pack_path + "/package.json";
      if (!fsu::Exists(manifest_path.c_str())) continue;
      Document manifest(&alloc);
      ReadObject(manifest_path, &text, &manifest);

      Value pack_id;
      if (auto id = manifest.FindMember("id"); id != manifest.MemberEnd()) {
        pack_id.CopyFrom(id->value, alloc);
      } else {
        pack_id.SetString(folder.data(), static_cast<rapidjson::SizeType>(folder.size()), alloc);
      }
      const std::string prefix = "packs/" + folder + "/";
      if (auto list = manifest.FindMember("assets"); list != manifest.MemberEnd()) {
        for (Value& asset : list->value.GetArray()) {
          if (auto views = asset.FindMember("views"); views != asset.MemberEnd()) {
            for (auto& view : views->value.GetObject()) {
              const std::string path = prefix + view.value.GetString();
              view.value.SetString(path.data(), static_cast<rapidjson::SizeType>(path.size()),
                                   alloc);
            }
          }
          if (auto existing = asset.FindMember("pack_id"); existing != asset.MemberEnd()) {
            existing->value.CopyFrom(pack_id, alloc);
          } else {
            asset.AddMember("pack_id", Value(pack_id, alloc), alloc);
          }
          if (!asset.HasMember("category")) asset.AddMember("category", "Other", alloc);
          assets.PushBack(asset.Move(), alloc);
        }
      }
      Value entry(rapidjson::kObjectType);
      entry.AddMember("id", Value(pack_id, alloc), alloc);
      auto name = manifest.FindMember("name");
      entry.AddMember(
          "name", name != manifest.MemberEnd() ? Value(name->value, alloc) : Value(pack_id, alloc),
          alloc);
      auto vendor = manifest.FindMember("vendor");
      entry.AddMember(
          "vendor", vendor != manifest.MemberEnd() ? Value(vendor->value, alloc) : Value("Unknown"),
          alloc);
      packs.PushBack(entry, alloc);
    }
  }

  Value listing(rapidjson::kObjectType);
  listing.AddMember("assets", assets, alloc);
  listing.AddMember("categories", categories, alloc);
  listing.AddMember("packs", packs, alloc);
  out->Clear();
  rapidjson::Writer<rapidjson::StringBuffer> writer(*out);
  listing.Accept(writer);
}

// The system calls of reading `path` (below `dir_fd`) into `*buffer`,
// which keeps its size; false when there is no regular file.
bool ReadBelow(int dir_fd, const char* path, std::string* buffer) {
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    if (buffer->size() < size) buffer->resize(size);
    for (std::size_t used = 0; used < size;) {
      const ssize_t n = ::read(fd, buffer->data() + used, size - used);
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

// One round of the lower bound: the documents read, an answer of
// `answer_bytes` copied from `from` to `to`.
void Bound(std::string* buffer, const std::string& from, std::string* to) {
  ReadBelow(AT_FDCWD, "static/assets.json", buffer);
  const int packs = ::open("static/assets/packs", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (packs < 0) fsu::Die("cannot open the packs folder");
  DIR* listing = ::fdopendir(::dup(packs));
  if (listing == nullptr) fsu::Die("cannot list the packs folder");
  std::string manifest;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    manifest.assign(entry->d_name).append("/package.json");
    ReadBelow(packs, manifest.c_str(), buffer);
  }
  ::closedir(listing);
  ::close(packs);
  std::memcpy(to->data(), from.data(), from.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = fsu::Flag(argc, argv, "--dir", "");
  const double seconds = std::stod(fsu::Flag(argc, argv, "--seconds", "2"));
  const std::string dump = fsu::Flag(argc, argv, "--dump", "");
  const long fixed_rounds = std::stol(fsu::Flag(argc, argv, "--rounds", "-1"));
  if (dir.empty() || ::chdir(dir.c_str()) != 0)
    fsu::Die(
        "usage: listing_floor --dir LIBRARY [--seconds S | --rounds N] [--dump FILE] [--bound]");

  rapidjson::StringBuffer answer;
  Listing(&answer);  // warm the page cache and the allocator
  if (!dump.empty()) {
    FILE* f = std::fopen(dump.c_str(), "wb");
    if (f == nullptr) fsu::Die("cannot write " + dump);
    std::fwrite(answer.GetString(), 1, answer.GetSize(), f);
    std::fclose(f);
  }
  const bool bound = std::find(argv + 1, argv + argc, std::string("--bound")) != argv + argc;
  std::string buffer;
  const std::string from(answer.GetSize(), 'x');
  std::string to(answer.GetSize(), ' ');
  const double start = fsu::CpuSeconds();
  long rounds = 0;
  while (fixed_rounds >= 0 ? rounds < fixed_rounds : fsu::CpuSeconds() - start < seconds) {
    if (bound) {
      Bound(&buffer, from, &to);
    } else {
      Listing(&answer);
    }
    ++rounds;
  }
  const double cpu = fsu::CpuSeconds() - start;
  std::printf(
      "{\"rounds\": %ld, \"cpu_seconds\": %.6f, \"cpu_ms_per_op\": %.6f, \"answer_bytes\": %zu}\n",
      rounds, cpu, cpu * 1000.0 / static_cast<double>(std::max(1L, rounds)), answer.GetSize());
  return 0;
}
