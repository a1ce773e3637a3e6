// JSON microbenchmarks: our reader and stored-form writer beside RapidJSON's
// Document parse and PrettyWriter, on the same bytes of a generated library.
//
//   json_bench --library=DIR [Google Benchmark flags]
//
// Two inputs: the catalogue file, and the pack manifests (every manifest of
// the library, one document each). Throughput is in bytes of JSON text per
// second, for writers the bytes of the text they produce.

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "bench/floor_support.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"

namespace {

namespace fsu = floor_support;

// RapidJSON with the reading rules it can express that ours has: valid
// UTF-8 required, NaN and the infinities accepted.
constexpr unsigned kSameRulesFlags =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNanAndInfFlag;

// Texts held in memory so that file reads stay outside the timings. `bytes` is the sum of the
// document sizes, which Add keeps in step, and so the input of one pass over them.
struct Corpus {
  std::vector<std::string> documents;
  std::size_t bytes = 0;
};

// Globals because a benchmark function receives nothing but its State. LoadLibrary fills them
// before the benchmarks run, and those just read them.
Corpus g_catalogue;
Corpus g_manifests;

// The benchmark argument selects the input: 0 is the catalogue, anything else the manifests.
// InputName and IndentOf must follow the same numbering.
const Corpus& Input(int which) { return which == 0 ? g_catalogue : g_manifests; }
const char* InputName(int which) { return which == 0 ? "catalogue" : "manifests"; }

void Add(Corpus* corpus, const std::string& path) {
  std::string text;
  if (!fsu::ReadWhole(path.c_str(), &text)) fsu::Die("cannot read " + path);
  // The size is taken before the move below, which leaves `text` with unspecified contents.
  corpus->bytes += text.size();
  corpus->documents.push_back(std::move(text));
}

// Expects the folder layout the generator produces. Apart from names starting with a dot, each
// entry of the packs folder must hold a package.json, or Add ends the program.
void LoadLibrary(const std::string& dir) {
  Add(&g_catalogue, dir + "/static/assets.json");
  const std::string packs = dir + "/static/assets/packs";
  std::vector<std::string> names;
  // A folder that can't be opened leaves the list empty, and the check at the end reports it.
  if (DIR* listing = ::opendir(packs.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
  }
  // readdir gives names in whatever order the file system keeps; sorting makes the documents
  // follow the same order in each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) Add(&g_manifests, packs + "/" + name + "/package.json");
  if (g_manifests.documents.empty()) fsu::Die("no manifests below " + packs);
}

void OurReader(benchmark::State& state) {
  const Corpus& corpus = Input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& text : corpus.documents) {
      // The value is destroyed at the end of each pass of the inner loop, so the time covers
      // freeing the tree as well as building it.
      auto value = studio::json::Parse(text);
      if (!value.ok()) state.SkipWithError(value.message().c_str());
      benchmark::DoNotOptimize(value);
    }
  }
  // One iteration parses the whole corpus: 100 iterations over 2 MB count as 200 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
  state.SetLabel(InputName(static_cast<int>(state.range(0))));
}

// The flags are a template parameter because RapidJSON takes them at compile time; one body thus
// serves both registrations below.
template <unsigned kFlags>
void RapidJsonDocument(benchmark::State& state) {
  const Corpus& corpus = Input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& text : corpus.documents) {
      // A new document for each text, so memory is allocated and released inside the timing, as in
      // OurReader.
      rapidjson::Document doc;
      doc.Parse<kFlags>(text.data(), text.size());
      if (doc.HasParseError()) state.SkipWithError("RapidJSON refused the input");
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
  state.SetLabel(InputName(static_cast<int>(state.range(0))));
}

// The stored form's indent of each input.
int IndentOf(int which) { return which == 0 ? 2 : 4; }

// Parses everything before the timed loop, so just the writing is measured.
void OurStoredWriter(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  std::vector<studio::json::Value> values;
  for (const std::string& text : Input(which).documents)
    values.push_back(*studio::json::Parse(text));
  // Counted from the output, since the written text need not be as long as the file it came from.
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const studio::json::Value& value : values) {
      const std::string out =
          studio::json::WriteStored(value, IndentOf(which), studio::json::LineEnd::kLf);
      bytes += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(InputName(which));
}

void RapidJsonPrettyWriter(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  // Built at full size first, then each document is parsed in its own slot.
  std::vector<rapidjson::Document> docs(Input(which).documents.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    docs[i].Parse<kSameRulesFlags>(Input(which).documents[i].data(),
                                   Input(which).documents[i].size());
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const rapidjson::Document& doc : docs) {
      // A new buffer per document puts its growth inside the timing, matching the new string
      // WriteStored returns.
      rapidjson::StringBuffer out;
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
      // The same indent as our writer uses for this input; another width would change how much
      // text is produced.
      writer.SetIndent(' ', static_cast<unsigned>(IndentOf(which)));
      doc.Accept(writer);
      bytes += out.GetSize();
      benchmark::DoNotOptimize(out.GetString());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(InputName(which));
}

BENCHMARK(OurReader)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(RapidJsonDocument, kSameRulesFlags)->Name("RapidJsonDocument")->Arg(0)->Arg(1);
// The same parse without the encoding check and the NaN words, to show what those rules cost.
BENCHMARK_TEMPLATE(RapidJsonDocument, rapidjson::kParseDefaultFlags)
    ->Name("RapidJsonDocumentDefault")
    ->Arg(0)
    ->Arg(1);
BENCHMARK(OurStoredWriter)->Arg(0)->Arg(1);
BENCHMARK(RapidJsonPrettyWriter)->Arg(0)->Arg(1);

}  // namespace

// Takes --library out of the arguments and leaves the rest to Google Benchmark. The loop starts at
// 0 because Initialize expects the program name first.
int main(int argc, char** argv) {
  std::string library;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // 10 is the length of "--library=", used again below to step to the value. If the flag is
    // repeated, the last one counts.
    if (std::strncmp(argv[i], "--library=", 10) == 0) {
      library = argv[i] + 10;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (library.empty()) fsu::Die("usage: json_bench --library=DIR [benchmark flags]");
  LoadLibrary(library);
  // Initialize removes the flags it recognises and lowers the count through the pointer, hence a
  // variable of its own.
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
