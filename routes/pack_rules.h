// What the handlers of packs share (a save from the studio's form, a load,
// an import of a pack file, an export, a removal): where packs lie, the
// numbering of identifiers that clash within one pack, and the defaults of
// an entry's members.

#ifndef STUDIO_ROUTES_PACK_RULES_H_
#define STUDIO_ROUTES_PACK_RULES_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "routes/module_state.h"
#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "studio/json/value.h"
#include "studio/request.h"
#include "studio/status.h"

namespace studio_service {

// The application static folder: the root that every path of the pack
// handlers must stay below. Named relative to the working directory (the
// library root) when it lies below it, so that messages name the library's
// paths and not the server's own folders. Settled on first use.
inline const studio::Result<std::filesystem::path>& StaticRoot(const studio::Application& app) {
  return StateOf(app).static_root;
}

// The pack folder of `pack_id` below the application static folder.
inline std::filesystem::path PackFolder(const std::filesystem::path& static_root,
                                        const std::string& pack_id) {
  return studio::storage::PacksFolder(static_root) / studio::storage::PathFromUtf8(pack_id);
}

// A member of an asset description; `fallback` only when the member is
// missing, so a member sent as null stays null.
inline studio::json::Value MemberOr(const studio::json::Object& element, std::string_view name,
                                    studio::json::Value fallback) {
  const studio::json::Value* member = element.find(name);
  return member != nullptr ? *member : std::move(fallback);
}

// The identifiers (as text) of the entries kept so far in one pack. Nothing
// is ever given back, so the first free suffix of an identifier only grows
// and its search resumes where the last one for that identifier stopped.
class TakenIds {
 public:
  // `original_id` when no kept entry has it, else original_id + "_" + the
  // first n = 1, 2, ... that no kept entry has.
  std::optional<std::string> Rename(const std::string& original_id) {
    if (!taken_.contains(original_id)) return std::nullopt;
    std::int64_t& counter = next_counter_.try_emplace(original_id, 1).first->second;
    std::string id = original_id + "_" + std::to_string(counter);
    while (taken_.contains(id)) id = original_id + "_" + std::to_string(++counter);
    return id;
  }
  void Take(std::string id) { taken_.insert(std::move(id)); }

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, std::int64_t> next_counter_;
};

}  // namespace studio_service

#endif  // STUDIO_ROUTES_PACK_RULES_H_
