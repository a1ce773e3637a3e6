// The catalogue as a tree: read whole, a record found by the identifier a
// request path names, written back whole. These state the rules of the
// library's record handlers; StoredCatalogue (catalogue_edits.h) follows
// them without the tree where it can.

#ifndef STUDIO_ROUTES_CATALOGUE_RECORDS_H_
#define STUDIO_ROUTES_CATALOGUE_RECORDS_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/json/value.h"
#include "studio/status.h"

namespace studio_service {

struct Catalogue {
  std::filesystem::path path;              // resolved below the static folder
  studio::json::Object document;           // the default document when there is no file
  studio::json::Array* records = nullptr;  // its "assets"

  Catalogue() = default;
  Catalogue(Catalogue&& other) noexcept { *this = std::move(other); }
  Catalogue& operator=(Catalogue&& other) noexcept;
};

// The catalogue file of the working directory's static folder, resolved
// below it.
studio::Result<std::filesystem::path> CatalogueFile();

// The text of the catalogue file at `path`; nullopt when there is none.
studio::Result<std::optional<std::string>> ReadCatalogueText(const std::filesystem::path& path);

// The catalogue `text` read from `path` holds; no text reads as the
// default document. One that cannot be read, or has no "assets" array,
// fails with kInternal or kIoError, naming the file.
studio::Result<Catalogue> CatalogueFromText(std::filesystem::path path,
                                            const std::optional<std::string>& text);

// The index in `records` of the record that `id` names: the first whose
// "id" is that text, else the first whose "id" is no text and whose compact
// JSON is (7 for the id 7). nullopt when none is.
std::optional<std::size_t> FindRecord(const studio::json::Array& records, std::string_view id);

// True when a record of `records` has an "id" equal to `id`.
bool IdIsTaken(const studio::json::Array& records, const studio::json::Value& id);

// The catalogue's bytes in its stored form.
std::string CatalogueText(const Catalogue& catalogue);

// True when `view` names a file below the static asset folder by plain
// names: no empty, "." or ".." part, no backslash, no part that starts with
// a dot (the static route never serves those) or that is reserved.
bool IsViewPath(std::string_view view);

// The view paths of `record` that name images of the catalogue's own, each
// once: text values of its "views" that are view paths outside the packs
// folder (a pack's images are its own).
std::vector<std::string> OwnImageViews(const studio::json::Value& record);

// True when a record of `records` other than the one at `except` names
// `view` among its views.
bool ViewIsNamedElsewhere(const studio::json::Array& records, std::size_t except,
                          std::string_view view);

}  // namespace studio_service

#endif  // STUDIO_ROUTES_CATALOGUE_RECORDS_H_
