/*
 * Decides whether a path belongs to the library page and maps it to a file name for ServeFile.
 * ServePage relies on PageRouteTakes having accepted the path, since it cuts the prefix off
 * without checking it again.
 */
#include "host/files/page_route.h"

namespace studio_host {
namespace {

constexpr std::string_view kPrefix = "/library";
constexpr char kIndex[] = "index.html";
constexpr char kAllow[] = "GET, HEAD, OPTIONS";
// The page may not be framed by another site (its forms write the library).
constexpr char kFramePolicy[] = "frame-ancestors 'none'";

}  // namespace

bool PageRouteTakes(const PageRoute& route, std::string_view path) {
  if (!route.enabled) return false;
  if (path == "/" || path == kPrefix) return true;
  // The slash is required after the prefix, so "/library2" is not taken.
  return path.size() > kPrefix.size() && path.substr(0, kPrefix.size()) == kPrefix &&
         path[kPrefix.size()] == '/';
}

HttpAnswer ServePage(const PageRoute& route, std::string_view path, const RequestFields& request) {
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) {
    HttpAnswer answer = request.method == "OPTIONS"
                            ? JsonAnswer(200, "", false)
                            : JsonErrorAnswer(405, "Method Not Allowed", false);
    answer.Add("Allow", kAllow);
    return answer;
  }
  if (path == kPrefix) {
    HttpAnswer moved = JsonAnswer(301, "", head);
    moved.Add("Location", "/library/");
    return moved;
  }
  // "/library/a.css" loses nine characters and leaves "a.css"; "/library/" leaves nothing and so
  // becomes index.html.
  std::string_view below = path == "/" ? "" : path.substr(kPrefix.size() + 1);
  if (below.empty()) below = kIndex;
  HttpAnswer answer = ServeFile(route.folder, below, request, route.serving);
  answer.Add("Content-Security-Policy", kFramePolicy);
  return answer;
}

}  // namespace studio_host
