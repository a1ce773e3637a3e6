// The route groups a module hands to its host, and the entry point through
// which the host obtains them after loading the module.

#ifndef STUDIO_ROUTE_GROUP_H_
#define STUDIO_ROUTE_GROUP_H_

#include <string>
#include <string_view>
#include <vector>

#include "studio/request.h"
#include "studio/response.h"

namespace studio {

using Handler = Response (*)(const Context& ctx);

// The body a handler reads. The host parses only that kind: a JSON route
// gets a body of any other declared type refused with 415 whatever else is
// wrong with it, and a form route never sees a JSON body parsed.
enum class BodyKind {
  kAny,   // whatever the Content-Type says
  kJson,  // a JSON document
  kForm,  // form fields and uploads: multipart/form-data or urlencoded
};

struct Route {
  std::string rule;                  // "/assets", "/api/x/<name>"
  std::vector<std::string> methods;  // empty: the host's default, GET
  std::string handler_name;
  Handler handler = nullptr;
  // True when the handler only reads a few small files and never waits for
  // a lock or a disk sync: the host may then run it on a thread that serves
  // sockets. Other handlers run on threads of their own.
  bool quick = false;
  BodyKind body = BodyKind::kAny;
};

struct RouteGroup {
  std::string name;           // the name the host knows the group by
  std::string import_name;    // the module's own name
  std::vector<Route> routes;  // in registration order
};

// Every group of a module, in registration order. Each is registered
// without a prefix of its own: its rules are the request paths.
struct ModuleGroups {
  std::vector<RouteGroup> groups;
};

// Bumped whenever a type in these headers changes shape; a module built
// against another version refuses to load.
inline constexpr int kContractVersion = 13;

// The toolchain that compiled the including binary. The types above cross
// the module boundary as C++ objects, so host and module must agree on the
// compiler's ABI and the standard library's layouts: a module refuses a host
// whose tag differs.
#if defined(_MSC_VER) && !defined(__clang__)
#define STUDIO_ABI_COMPILER "msvc"
#elif defined(__clang__)
#define STUDIO_ABI_COMPILER "clang"
#elif defined(__GNUC__)
#define STUDIO_ABI_COMPILER "gcc"
#else
#define STUDIO_ABI_COMPILER "unknown-compiler"
#endif
#if defined(_LIBCPP_VERSION)
#define STUDIO_ABI_STDLIB "libc++"
#elif defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
#define STUDIO_ABI_STDLIB "libstdc++"
#elif defined(__GLIBCXX__)
#define STUDIO_ABI_STDLIB "libstdc++-pre-cxx11"
#elif defined(_MSVC_STL_VERSION)
#define STUDIO_ABI_STDLIB "msvc-stl"
#else
#define STUDIO_ABI_STDLIB "unknown-stdlib"
#endif
#if defined(_GLIBCXX_DEBUG) || (defined(_ITERATOR_DEBUG_LEVEL) && _ITERATOR_DEBUG_LEVEL > 0)
#define STUDIO_ABI_CHECKED "-checked"
#else
#define STUDIO_ABI_CHECKED ""
#endif
#if defined(_WIN64)
#define STUDIO_ABI_TARGET "win64"
#elif defined(_WIN32)
#define STUDIO_ABI_TARGET "win32"
#elif defined(__x86_64__)
#define STUDIO_ABI_TARGET "x86_64"
#elif defined(__aarch64__)
#define STUDIO_ABI_TARGET "aarch64"
#else
#define STUDIO_ABI_TARGET "unknown-target"
#endif
inline constexpr char kAbiTag[] =
    STUDIO_ABI_COMPILER "/" STUDIO_ABI_STDLIB STUDIO_ABI_CHECKED "/" STUDIO_ABI_TARGET;

[[nodiscard]] inline bool IsOwnAbi(const char* abi_tag) {
  return abi_tag != nullptr && std::string_view(abi_tag) == kAbiTag;
}

// The module's one C entry point. Returns its route groups, or nullptr when
// the host speaks another contract version or was built with another
// toolchain. Once the contract version matches, the module stores its own
// kAbiTag in *module_abi_tag (when not null) so the host can say which.
inline constexpr char kEntryPointName[] = "studio_module_load";
extern "C" {
using EntryPoint = const ModuleGroups* (*)(int contract_version, const char* abi_tag,
                                           const char** module_abi_tag);
}

}  // namespace studio

#endif  // STUDIO_ROUTE_GROUP_H_
