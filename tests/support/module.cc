#include "tests/support/module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "routes/storage/json_reader.h"

namespace studio_test {

const studio::RouteGroup& Module() {
  static const studio::RouteGroup* group = [] {
    void* handle = ::dlopen(STUDIO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(::dlerror());
    auto entry = reinterpret_cast<studio::EntryPoint>(::dlsym(handle, studio::kEntryPointName));
    if (entry == nullptr) throw std::runtime_error("no entry point");
    const studio::RouteGroup* loaded = entry(studio::kContractVersion);
    if (loaded == nullptr) throw std::runtime_error("contract version refused");
    return loaded;
  }();
  return *group;
}

studio::Response Call(std::string_view handler_name, const studio::Request& request,
                      const studio::Application& app) {
  for (const studio::Route& route : Module().routes) {
    if (route.handler_name == handler_name) return route.handler(studio::Context{request, app});
  }
  throw std::runtime_error("no handler " + std::string(handler_name));
}

studio::Request FormRequest(const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::vector<Upload>& uploads) {
  studio::Request request;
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
