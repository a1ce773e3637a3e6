#include "host/http/gzip.h"

#include <libdeflate.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "host/http/http_answer.h"

namespace studio_host {
namespace {

// Level 6 of 12 is libdeflate's default; see bench/README.md for its cost.
constexpr int kLevel = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The q-value of one list element's parameters ("q=0.5"); 1 without one.
double Quality(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semicolon = params.find(';');
    const std::string_view param = TrimSpace(params.substr(0, semicolon));
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      return std::strtod(std::string(param.substr(2)).c_str(), nullptr);
    }
    if (semicolon == std::string_view::npos) break;
    params.remove_prefix(semicolon + 1);
  }
  return 1.0;
}

}  // namespace

bool AcceptsGzip(std::string_view field) {
  double gzip = -1, any = -1;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    const std::string_view element = field.substr(0, comma);
    const std::size_t semicolon = element.find(';');
    const std::string_view coding = TrimSpace(element.substr(0, semicolon));
    const double q =
        semicolon == std::string_view::npos ? 1.0 : Quality(element.substr(semicolon + 1));
    if (EqualsIgnoringCase(coding, "gzip") || EqualsIgnoringCase(coding, "x-gzip")) gzip = q;
    if (coding == "*") any = q;
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return gzip >= 0 ? gzip > 0 : any > 0;
}

std::uint32_t Crc32(std::string_view bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::uint32_t Adler32(std::string_view bytes) {
  return libdeflate_adler32(1, bytes.data(), bytes.size());
}

std::string Gzip(std::string_view bytes) {
  // One compressor per thread, made on first use: its tables are large to
  // set up and it cannot be shared while it works.
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kLevel));
  if (!compressor) throw std::bad_alloc();
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), bytes.size()), '\0');
  const std::size_t size = libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(),
                                                    out.data(), out.size());
  out.resize(size);
  return out;
}

}  // namespace studio_host
