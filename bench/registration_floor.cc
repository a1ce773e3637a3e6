// registration_floor: the least work a registration can do, in one thread.
//
//   registration_floor --dir LIBRARY [--records N] [--bucket B] [--per-record]
//
// Appends N records to LIBRARY/static/assets.json one at a time, each the
// way a registration must: stat, open, fstat, read and close the catalogue,
// parse it with RapidJSON's Document, look for the id among the stored
// records, append the record (parsed from the same JSON text a client
// posts), write the stored form with RapidJSON's PrettyWriter (indent 2) to
// a new sibling file, fsync it, rename it over the catalogue and fsync the
// folder. Prints one JSON line with the CPU time per record for each bucket
// of B records.
//
// With --per-record each record goes to a file of its own instead, as a
// catalogue kept one file per record would take it: the file named by the
// record's id made with O_EXCL (which is the duplicate test), the record
// in the stored form written, synced, and the folder synced; the cost the
// catalogue's size does not change. Prints the wall time per record too.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "bench/floor_support.h"

namespace {

namespace fsu = floor_support;

constexpr unsigned kParseFlags =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNanAndInfFlag;

// The body a client posts for record `n`; the benchmark driver sends the
// same text.
std::string RecordText(int n) {
  char text[256];
  std::snprintf(text, sizeof(text),
                "{\"id\": \"rec-%06d\", \"label\": \"Record %d\", \"category\": \"Category %02d\", "
                "\"views\": {\"icon\": \"rec-%06d.svg\", \"front\": \"rec-%06d.svg\"}}",
                n, n, n % 20 + 1, n, n);
  return text;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) fsu::Die("write failed");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Register(int n) {
  const char* path = "static/assets.json";
  std::string text;
  rapidjson::Document catalogue;
  if (fsu::Exists(path)) {
    if (!fsu::ReadWhole(path, &text)) fsu::Die("cannot read the catalogue");
    catalogue.Parse<kParseFlags>(text.data(), text.size());
    if (catalogue.HasParseError() || !catalogue.IsObject()) fsu::Die("bad catalogue");
  } else {
    catalogue.SetObject();
    catalogue.AddMember("assets", rapidjson::Value(rapidjson::kArrayType),
                        catalogue.GetAllocator());
    catalogue.AddMember("categories", rapidjson::Value(rapidjson::kArrayType),
                        catalogue.GetAllocator());
  }
  const std::string body = RecordText(n);
  rapidjson::Document record(&catalogue.GetAllocator());
  record.Parse<kParseFlags>(body.data(), body.size());
  rapidjson::Value& assets = catalogue["assets"];
  for (const rapidjson::Value& stored : assets.GetArray()) {
    if (stored["id"] == record["id"]) fsu::Die("duplicate id");
  }
  assets.PushBack(record.Move(), catalogue.GetAllocator());

  rapidjson::StringBuffer out;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
  writer.SetIndent(' ', 2);
  catalogue.Accept(writer);

  const char* temp = "static/.assets.json.floor";
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fsu::Die("cannot create the temporary file");
  WriteAll(fd, out.GetString(), out.GetSize());
  if (::fsync(fd) != 0) fsu::Die("fsync failed");
  ::close(fd);
  if (::rename(temp, path) != 0) fsu::Die("rename failed");
  const int dir = ::open("static", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Writes record `n` as a file of its own in static/records.
void RegisterAlone(int n) {
  const std::string body = RecordText(n);
  rapidjson::Document record;
  record.Parse<kParseFlags>(body.data(), body.size());
  rapidjson::StringBuffer out;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
  writer.SetIndent(' ', 2);
  record.Accept(writer);
  const std::string path = "static/records/" + std::string(record["id"].GetString()) + ".json";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fsu::Die("duplicate id or no folder: " + path);
  WriteAll(fd, out.GetString(), out.GetSize());
  if (::fsync(fd) != 0) fsu::Die("fsync failed");
  ::close(fd);
  const int dir = ::open("static/records", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

double WallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = fsu::Flag(argc, argv, "--dir", "");
  const int records = std::stoi(fsu::Flag(argc, argv, "--records", "5000"));
  const int bucket = std::stoi(fsu::Flag(argc, argv, "--bucket", "1000"));
  if (dir.empty() || ::chdir(dir.c_str()) != 0 || bucket <= 0) {
    fsu::Die("usage: registration_floor --dir LIBRARY [--records N] [--bucket B] [--per-record]");
  }
  const bool per_record =
      std::find(argv + 1, argv + argc, std::string("--per-record")) != argv + argc;
  if (per_record && ::mkdir("static/records", 0777) != 0 && errno != EEXIST)
    fsu::Die("cannot make static/records");
  std::string buckets;
  for (int first = 0; first < records; first += bucket) {
    const int last = std::min(records, first + bucket);
    const double start = fsu::CpuSeconds();
    const double wall = WallSeconds();
    for (int n = first; n < last; ++n) per_record ? RegisterAlone(n) : Register(n);
    const double cpu = fsu::CpuSeconds() - start;
    const double elapsed = WallSeconds() - wall;
    if (!buckets.empty()) buckets += ", ";
    buckets += "{\"from\": " + std::to_string(first) + ", \"to\": " + std::to_string(last) +
               ", \"cpu_ms_per_op\": " + std::to_string(cpu * 1000.0 / (last - first)) +
               ", \"wall_ms_per_op\": " + std::to_string(elapsed * 1000.0 / (last - first)) + "}";
  }
  std::printf("{\"buckets\": [%s]}\n", buckets.c_str());
  return 0;
}
