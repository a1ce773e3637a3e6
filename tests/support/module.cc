/*
 * Loads the service module into the test process and calls its handlers directly, with no HTTP
 * between. The first lookup triggers the load; ModuleGroups then calls the entry point once and
 * keeps its result, which Call searches by handler name. The module is not unloaded here, so the
 * group pointer and the handlers stay usable. FormRequest and Json prepare requests and values for
 * such calls.
 */
#include "tests/support/module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdexcept>
#include <string>

#include "studio/json/reader.h"

namespace studio_test {

namespace {

// The loaded module, found and loaded as the host does it, once.
void* LoadedModule() {
  // A static local is initialized once even with several threads. If loading throws, it stays
  // unset and the next call tries again.
  static void* const handle = [] {
#ifdef _WIN32
    // studio_service.dll lies beside the test program.
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    // Keeps the last separator and drops the program name: "C:\t\a.exe" becomes "C:\t\".
    path.resize(path.find_last_of(L"\\/") + 1);
    path += L"studio_service.dll";
    void* module = reinterpret_cast<void*>(::LoadLibraryW(path.c_str()));
    if (module == nullptr) throw std::runtime_error("cannot load studio_service.dll");
#else
    // RTLD_NOW makes an unresolved function fail here rather than at its first call, and
    // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
    void* module = ::dlopen(STUDIO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(::dlerror());
#endif
    return module;
  }();
  return handle;
}

}  // namespace

void* ModuleSymbol(const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(LoadedModule()), name));
#else
  return ::dlsym(LoadedModule(), name);
#endif
}

const studio::ModuleGroups& ModuleGroups() {
  static const studio::ModuleGroups* groups = [] {
    auto entry = reinterpret_cast<studio::EntryPoint>(ModuleSymbol(studio::kEntryPointName));
    if (entry == nullptr) throw std::runtime_error("no entry point");
    const studio::ModuleGroups* loaded = entry(studio::kContractVersion, studio::kAbiTag, nullptr);
    // A null result is the module's refusal of the version or tag passed, so it must not be kept
    // as the groups.
    if (loaded == nullptr) throw std::runtime_error("contract version refused");
    return loaded;
  }();
  return *groups;
}

const studio::RouteGroup& Module() { return ModuleGroups().groups.at(0); }

// Takes the first route with exactly this name, going through the groups in order, and throws when
// none has it.
studio::Response Call(std::string_view handler_name, const studio::Request& request,
                      const studio::Application& app) {
  for (const studio::RouteGroup& group : ModuleGroups().groups) {
    for (const studio::Route& route : group.routes) {
      if (route.handler_name != handler_name) continue;
      studio::Response response = route.handler(studio::Context{request, app});
      // An answer given as JSON text is checked as the value it reads as.
      if (!response.body_text.empty() && response.content_type.empty())
        response.body = Json(response.body_text);
      return response;
    }
  }
  throw std::runtime_error("no handler " + std::string(handler_name));
}

studio::Request FormRequest(const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::vector<Upload>& uploads) {
  studio::Request request;
  // Fields are added one by one in the given order, repeated names included.
  for (const auto& [name, value] : fields) request.add_form(name, value);
  for (const Upload& upload : uploads) {
    request.add_file(upload.field, studio::UploadedFile(upload.filename, upload.bytes));
  }
  return request;
}

studio::json::Value Json(std::string_view text) {
  auto value = studio::json::Parse(text);
  if (!value.ok()) throw std::runtime_error("bad JSON in test: " + value.message());
  return std::move(value).value();
}

}  // namespace studio_test
