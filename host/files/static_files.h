// Serves the files below a folder the way a web server serves its static
// folder: confined paths, a type by extension, validators, byte ranges.

#ifndef STUDIO_HOST_FILES_STATIC_FILES_H_
#define STUDIO_HOST_FILES_STATIC_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/files/confined_open.h"
#include "host/http/http_answer.h"

namespace studio_host {

struct FileServing {
  // Cache-Control: "max-age=S" when above 0, else "no-cache" (revalidate).
  std::uint64_t max_age_s = 0;
  // HTML files run their scripts only from a folder of the host's own pages;
  // elsewhere, where uploads are stored as sent, they are sandboxed like SVG.
  bool own_pages = false;
  // The folders served although their names start with a dot; none when null.
  const DotFolder* dot_folder = nullptr;
};

// Answers a GET or HEAD (`request.method`) of `raw_path`, the request path
// below `root` as sent ("assets/box.svg", percent-encoded, no query).
// The file must pass ServableSegmentsInto and OpenBeneath (host/files/confined_open.h);
// anything they refuse, a folder included, answers 404 {"error": "Not
// Found"} like a missing file. A found file answers with its Content-Type,
// a strong ETag and Last-Modified (304 for If-None-Match or
// If-Modified-Since), Cache-Control, and one byte range of a GET's Range
// field (206, or 416 when it cannot be satisfied). SVG files, and HTML
// files unless `options.own_pages`, carry a Content-Security-Policy that
// keeps scripts in them from running.
HttpAnswer ServeFile(const std::string& root, std::string_view raw_path,
                     const RequestFields& request, const FileServing& options);

// The Content-Type for a file name by its extension, case ignored;
// application/octet-stream for unknown ones.
std::string_view ContentTypeOf(std::string_view name);

// The Content-Security-Policy sent with SVG and sandboxed HTML files.
inline constexpr char kSvgPolicy[] = "sandbox; default-src 'none'; style-src 'unsafe-inline'";

}  // namespace studio_host

#endif  // STUDIO_HOST_FILES_STATIC_FILES_H_
