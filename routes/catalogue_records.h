// The catalogue as the library's editing handlers see it: read whole, a
// record found by the identifier a request path names, written back whole.
// Callers that change it hold the catalogue's lock from the read to the
// write (storage::LockCatalogue).

#ifndef STUDIO_ROUTES_CATALOGUE_RECORDS_H_
#define STUDIO_ROUTES_CATALOGUE_RECORDS_H_

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes/storage/platform.h"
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

// The catalogue file of the working directory's static folder. A missing
// file reads as the default document; one that cannot be read, or has no
// "assets" array, fails with kInternal or kIoError, naming the file.
studio::Result<Catalogue> ReadCatalogue();

// The catalogue read under its lock, for a change that writes it back.
struct LockedCatalogue {
  studio::storage::DirectoryLock lock;
  Catalogue catalogue;
};
// Waits at most `timeout` for the lock (kUnavailable then).
studio::Result<LockedCatalogue> ReadCatalogueLocked(std::chrono::milliseconds timeout);

// The index in `records` of the record that `id` names: the first whose
// "id" is that text, else the first whose "id" is no text and whose compact
// JSON is (7 for the id 7). nullopt when none is.
std::optional<std::size_t> FindRecord(const studio::json::Array& records, std::string_view id);

// True when a record of `records` has an "id" equal to `id`.
bool IdIsTaken(const studio::json::Array& records, const studio::json::Value& id);

// Writes the catalogue back whole, in its stored form; takes it, as a large
// one is not worth a copy.
studio::Status WriteCatalogue(Catalogue catalogue);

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
