// One record of the catalogue found, replaced, removed or put back, in the
// catalogue's stored text: the other records are copied through from the
// text's events (catalogue_stream.h), never held as a tree, so that an edit
// of a catalogue of 100,000 records holds its text twice and one record.
//
// Where the events cannot tell what the document's tree holds, the tree
// (catalogue_records.h) decides: answers, tags and stored bytes are the
// tree's in every case.

#ifndef STUDIO_ROUTES_CATALOGUE_EDITS_H_
#define STUDIO_ROUTES_CATALOGUE_EDITS_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes/catalogue_records.h"
#include "studio/json/value.h"
#include "studio/status.h"

namespace studio_service {

struct FoundRecord {
  std::size_t index = 0;  // in "assets"
  studio::json::Value record;
};

class StoredCatalogue {
 public:
  // The catalogue at `path` (see CatalogueFile) read as it is stored: a
  // missing file is the default document. Fails as ReadCatalogueText does;
  // a damaged document fails at its first use, as CatalogueFromText does.
  static studio::Result<StoredCatalogue> Read(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  // Whether the tree was needed so far (for tests).
  bool parsed() const { return parsed_; }

  // The record that `id` names, by FindRecord's rule; nullopt when none
  // does.
  studio::Result<std::optional<FoundRecord>> Find(std::string_view id);

  // The catalogue's stored form with the record at `index` (as Find gave
  // it) replaced by `record`.
  studio::Result<std::string> WithReplaced(std::size_t index, const studio::json::Value& record);

  // The same without that record. Of `*views`, view paths of that record,
  // those that another record names among its views are taken out.
  studio::Result<std::string> WithRemoved(std::size_t index, std::vector<std::string>* views);

  // The same with `record` put in at `index`, or last where fewer records
  // are stored (or there is no index); nullopt when a stored record has
  // its "id" (see IdIsTaken).
  studio::Result<std::optional<std::string>> WithInserted(std::optional<std::size_t> index,
                                                          const studio::json::Value& record);

 private:
  StoredCatalogue(std::filesystem::path path, std::optional<std::string> text)
      : path_(std::move(path)), text_(std::move(text)) {}

  // The tree, parsed at the first need of it.
  studio::Result<Catalogue*> Tree();

  std::filesystem::path path_;
  std::optional<std::string> text_;  // none: there is no file
  std::optional<Catalogue> tree_;
  bool parsed_ = false;
};

}  // namespace studio_service

#endif  // STUDIO_ROUTES_CATALOGUE_EDITS_H_
