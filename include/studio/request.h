// The current request as the host hands it to a handler: path parameters,
// the JSON body, form fields, uploaded files and the header fields that
// handlers read.

#ifndef STUDIO_REQUEST_H_
#define STUDIO_REQUEST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/commit_queue.h"
#include "studio/json/value.h"

namespace studio {

// One file of a multipart form: the file name the client sent (possibly
// empty) and the bytes. Storing the bytes leaves the upload intact, so one
// upload can be stored at several paths.
class UploadedFile {
 public:
  // Holds a copy of `bytes`.
  UploadedFile(std::string filename, std::string bytes)
      : filename_(std::move(filename)),
        owner_(std::make_shared<const std::string>(std::move(bytes))),
        bytes_(*static_cast<const std::string*>(owner_.get())) {}
  // Refers to `bytes` in a buffer that `owner` keeps alive (the request body
  // the host read), so that large uploads are not copied.
  UploadedFile(std::string filename, std::shared_ptr<const void> owner, std::string_view bytes)
      : filename_(std::move(filename)), owner_(std::move(owner)), bytes_(bytes) {}

  const std::string& filename() const { return filename_; }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string filename_;
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
};

// Why the host could not supply a JSON body, as the host answers it when a
// handler asks for the body anyway: 415 for a body not declared as JSON, 400
// for a body that is not one valid JSON document.
struct BodyError {
  int status = 415;
  std::string message = "Unsupported Media Type";
};

// The request header fields the host hands to handlers, when a request
// carries them; handlers see no other field.
inline constexpr std::string_view kHandedHeaderFields[] = {"If-Match"};

class Request {
 public:
  // The path parameter of the matched rule; nullptr when the rule has none of
  // that name.
  const std::string* path_param(std::string_view name) const { return Lookup(path_params_, name); }

  // The parsed JSON body; nullptr when the host could not supply one, and
  // then json_error() tells why.
  const json::Value* json() const { return json_ ? &*json_ : nullptr; }
  const BodyError& json_error() const { return json_error_; }

  // A form field's text; nullptr when the field is absent (an empty field is
  // an empty string). Of a repeated name the first value counts.
  const std::string* form(std::string_view name) const { return Lookup(form_, name); }

  // The first file uploaded under a form field name; nullptr when none was.
  const UploadedFile* file(std::string_view name) const { return Lookup(files_, name); }

  // A header field of kHandedHeaderFields, by its name in any case; nullptr
  // when the request has none.
  const std::string* header(std::string_view name) const {
    for (const auto& [field, value] : headers_) {
      if (SameFieldName(field, name)) return &value;
    }
    return nullptr;
  }

  // Filled in by the host (and by tests).
  void set_path_param(std::string name, std::string value) {
    path_params_.insert_or_assign(std::move(name), std::move(value));
  }
  void set_json(json::Value body) { json_ = std::move(body); }
  void set_json_error(BodyError error) {
    json_.reset();
    json_error_ = std::move(error);
  }
  void add_form(std::string name, std::string value) {
    form_.try_emplace(std::move(name), std::move(value));
  }
  void add_file(std::string name, UploadedFile file) {
    files_.try_emplace(std::move(name), std::move(file));
  }
  void set_header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
  }

 private:
  template <typename T>
  static const T* Lookup(const std::map<std::string, T, std::less<>>& map, std::string_view name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  }

  static bool SameFieldName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
      const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
      if (x != y) return false;
    }
    return true;
  }

  std::map<std::string, std::string, std::less<>> path_params_;
  std::optional<json::Value> json_;
  BodyError json_error_;
  std::map<std::string, std::string, std::less<>> form_;
  std::map<std::string, UploadedFile, std::less<>> files_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// Room for what the module keeps between the requests of one application
// (where its folders lie, answers made from files, which it checks against
// the files before it gives them again): made by the module on its first
// request and dropped with the Application. The host only holds it.
struct ModuleSlot {
  std::once_flag made;
  std::shared_ptr<void> state;
};

// The running application: its static folder, as an absolute path (empty
// when the host has none), how long a handler waits for a lock of the
// library, which another host on another machine may hold, before it gives
// up with a failure answer, how many bytes of replaced and removed files
// the library's trash keeps (0: none), the queue in which this process's
// registrations wait for the catalogue, to be written in batches, and the
// module's own state. One per application: handlers of one process that
// are to share a batch must be handed the same one. The working directory
// stays the library root for the Application's life.
struct Application {
  std::string static_folder;  // UTF-8
  std::uint64_t lock_timeout_ms = 120'000;
  std::uint64_t trash_max_bytes = std::uint64_t{1024} << 20;
  mutable CommitQueue registrations{};
  mutable ModuleSlot module{};
};

// What a handler receives for one request.
struct Context {
  const Request& request;
  const Application& app;
};

}  // namespace studio

#endif  // STUDIO_REQUEST_H_
