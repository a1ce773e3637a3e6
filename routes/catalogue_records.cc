/*
 * Turns the catalogue's text into a document tree and back, and holds the rules for matching ids
 * and view paths. CatalogueFile gives the path, ReadCatalogueText the text, and CatalogueFromText
 * a Catalogue whose records pointer leads into its own document; CatalogueText writes that
 * document out again. The functions on records keep no state and take the array as it stands, so
 * indexes hold only until the array changes.
 */
#include "routes/catalogue_records.h"

#include <algorithm>
#include <utility>

#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "studio/json/writer.h"

namespace studio_service {

namespace storage = studio::storage;
using studio::Result;
using studio::Status;
using studio::json::Array;
using studio::json::Object;
using studio::json::Value;

// The records pointer is looked up again in the moved document, not copied, as it must lead into
// this object's own tree. It is null when there is no "assets" array, as in a default Catalogue,
// and the source's is cleared so that it cannot reach the moved array.
Catalogue& Catalogue::operator=(Catalogue&& other) noexcept {
  path = std::move(other.path);
  document = std::move(other.document);
  Value* assets = document.find("assets");
  records = assets != nullptr && assets->is_array() ? &assets->as_array() : nullptr;
  other.records = nullptr;
  return *this;
}

namespace {

// A catalogue that cannot be read or is of the wrong shape is a failure of
// the server, whatever the reader called it: the client sent nothing wrong.
Status Damaged(const Status& failure) {
  if (failure.code() == studio::StatusCode::kIoError) return failure;
  return Status::Internal(failure.message());
}

}  // namespace

Result<std::filesystem::path> CatalogueFile() {
  Result<std::filesystem::path> path =
      storage::ResolveBeneath(storage::StaticRoot(), storage::CataloguePath());
  if (!path.ok()) return Damaged(path.status());
  return path;
}

Result<std::optional<std::string>> ReadCatalogueText(const std::filesystem::path& path) {
  // Only a missing file gives an empty result. A file that is there but cannot be read is an
  // error, or an edit would start from the default document and lose the stored records.
  if (!storage::Exists(path)) return std::optional<std::string>();
  Result<std::string> text = storage::ReadFile(path);
  if (!text.ok()) return Damaged(text.status());
  return std::optional<std::string>(std::move(*text));
}

Result<Catalogue> CatalogueFromText(std::filesystem::path path,
                                    const std::optional<std::string>& text) {
  Catalogue catalogue;
  catalogue.path = std::move(path);
  if (text) {
    Result<Value> stored = storage::ParseDocument(catalogue.path, *text);
    if (!stored.ok()) return Damaged(stored.status());
    if (!stored->is_object())
      return Damaged(storage::NotA(catalogue.path, "the document", "an object"));
    catalogue.document = std::move(stored->as_object());
  } else {
    // The default document gets an empty "assets", so it passes the same checks below as a stored
    // one.
    catalogue.document.append("assets", Array());
    catalogue.document.append("categories", Array());
  }
  Value* assets = catalogue.document.find("assets");
  if (assets == nullptr)
    return Status::Internal(storage::PathError(catalogue.path, "the document has no \"assets\""));
  if (!assets->is_array()) return Damaged(storage::NotA(catalogue.path, "\"assets\"", "an array"));
  // Taken only now that the document sits in the catalogue; returning it by move sets the pointer
  // anew.
  catalogue.records = &assets->as_array();
  return catalogue;
}

std::optional<std::size_t> FindRecord(const Array& records, std::string_view id) {
  std::optional<std::size_t> other_kind;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Value* stored = records[i].find("id");
    if (stored == nullptr) continue;
    if (stored->is_string()) {
      // A text match returns at once, while a match of another kind is only remembered, since a
      // later record may still have the id as text.
      if (stored->as_string() == id) return i;
    } else if (!other_kind && studio::json::WriteCompact(*stored) == id) {
      other_kind = i;
    }
  }
  return other_kind;
}

// Stricter than FindRecord: the values are compared as JSON, so the number 7 does not take the
// text "7", and a catalogue may hold both.
bool IdIsTaken(const Array& records, const Value& id) {
  for (const Value& record : records) {
    const Value* stored = record.find("id");
    if (stored != nullptr && *stored == id) return true;
  }
  return false;
}

std::string CatalogueText(const Catalogue& catalogue) {
  // A copy of the document, not of the file: the writer takes a Value.
  return studio::json::WriteStored(Value(catalogue.document), storage::kCatalogueIndent,
                                   storage::kDocumentLineEnd);
}

bool IsViewPath(std::string_view view) {
  if (view.empty()) return false;
  for (;;) {
    const std::size_t slash = view.find('/');
    const std::string_view part = view.substr(0, slash);
    // The component check comes first because front() needs a part that is not empty. For
    // "chairs/oak.png" the parts are "chairs" and "oak.png"; "chairs//oak.png" and "chairs/" each
    // yield an empty part and fail.
    if (!storage::IsSingleComponent(part) || part.front() == '.' || storage::IsReservedName(part)) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    view.remove_prefix(slash + 1);
  }
}

std::vector<std::string> OwnImageViews(const Value& record) {
  std::vector<std::string> views;
  const Value* members = record.find("views");
  if (members == nullptr || !members->is_object()) return views;
  // The slash keeps a folder whose name merely begins like the packs folder's from counting as
  // part of it.
  const std::string packs = std::string(storage::kPacksFolderName) + "/";
  for (const auto& [name, view] : members->as_object()) {
    // Values that do not qualify are passed over, not reported, and the rest keep the order of the
    // record's members. A view shorter than the prefix simply compares unequal.
    if (!view.is_string() || !IsViewPath(view.as_string()) ||
        view.as_string().compare(0, packs.size(), packs) == 0 ||
        std::find(views.begin(), views.end(), view.as_string()) != views.end()) {
      continue;
    }
    views.push_back(view.as_string());
  }
  return views;
}

// Paths are compared as exact text, and each call may scan the whole array, so checking three
// views can take three passes.
bool ViewIsNamedElsewhere(const Array& records, std::size_t except, std::string_view view) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Value* views = records[i].find("views");
    if (i == except || views == nullptr || !views->is_object()) continue;
    for (const auto& [name, other] : views->as_object()) {
      if (other.is_string() && other.as_string() == view) return true;
    }
  }
  return false;
}

}  // namespace studio_service
