/*
 * Runs each lookup or edit of the stored catalogue first as a visitor over the text's events, and
 * turns to the parsed tree when there is no text or that way fails. The visitors choose for each
 * record whether it is walked, copied or left out, and put a new record into the same output
 * stream. Once the tree has been asked for, it alone answers later calls on that StoredCatalogue.
 * Edits return new text and leave the held text and tree as they were, so an index from Find stays
 * good for the edit that follows. Nothing here writes to disk.
 */
#include "routes/catalogue_edits.h"

#include <algorithm>
#include <utility>

#include "routes/catalogue_stream.h"
#include "routes/storage/documents.h"
#include "routes/storage/library_layout.h"
#include "studio/json/reader.h"
#include "studio/json/stream.h"
#include "studio/json/writer.h"

namespace studio_service {
namespace {

namespace fs = std::filesystem;
namespace json = studio::json;
namespace storage = studio::storage;
using studio::Result;
using studio::Status;
using studio::json::Value;

// The index of the record an id names, by FindRecord's rule.
class FindId : public RecordVisitor {
 public:
  explicit FindId(std::string_view id) : id_(id) {}

  // A text id wins over another kind that prints the same. For the id 7, with a number 7 at index
  // 0 and the text "7" at index 3, the answer is 3; without the text one it is 0.
  std::optional<std::size_t> found() const { return text_match_ ? text_match_ : other_kind_; }

  Take Record(std::size_t index, json::CompactWriter**) override {
    // IdText and Id are given no index, so the current record's is kept here for them.
    index_ = index;
    return Take::kWalk;
  }
  bool IdText(std::string_view id) override {
    if (!text_match_ && id == id_) text_match_ = index_;
    // The walk goes on after a match, so that damage further down the text still sends Find to the
    // tree.
    return true;
  }
  bool Id(const Value& id) override {
    if (!other_kind_ && json::WriteCompact(id) == id_) other_kind_ = index_;
    return true;
  }

 private:
  const std::string_view id_;
  std::size_t index_ = 0;
  std::optional<std::size_t> text_match_;
  std::optional<std::size_t> other_kind_;
};

// The record at one index copied out as compact text.
class CopyRecord : public RecordVisitor {
 public:
  CopyRecord(std::size_t index, json::CompactWriter& out) : index_(index), out_(out) {}

  Take Record(std::size_t index, json::CompactWriter** copy_to) override {
    // Ending here counts as a successful walk. For index 2, records 0 and 1 are left out, 2 is
    // copied and the walk ends at 3; a last record is copied and the walk runs to the end of the
    // text.
    if (index > index_) return Take::kEnd;
    if (index < index_) return Take::kLeaveOut;
    *copy_to = &out_;
    return Take::kCopy;
  }

 private:
  const std::size_t index_;
  json::CompactWriter& out_;
};

// The record at one index written as `record`, or left out (no record).
class ReplaceRecord : public RecordVisitor {
 public:
  ReplaceRecord(std::size_t index, const Value* record, json::StoredWriter& out,
                std::vector<std::string>* views = nullptr)
      : index_(index), record_(record), out_(out), views_(views) {
    // One flag for each view, in the order of the list, which must keep its size until
    // KeepUnnamedViews has run.
    if (views_ != nullptr) named_.assign(views_->size(), false);
  }

  Take Record(std::size_t index, json::CompactWriter**) override {
    if (index != index_) return Take::kWalk;
    // Written before the stored record is skipped, the new one lands in its place in the array.
    // With no record nothing is written, which is a removal.
    if (record_ != nullptr) out_.Write(*record_);
    // A record left out sends no further events, so View hears only the views of the other
    // records.
    return Take::kLeaveOut;
  }
  // Another record names a view of the one left out.
  bool View(std::string_view view) override {
    if (views_ == nullptr) return true;
    for (std::size_t i = 0; i < views_->size(); ++i) named_[i] = named_[i] || (*views_)[i] == view;
    return true;
  }

  // Takes the views other records name out of `*views`.
  void KeepUnnamedViews() {
    // With views a.png and b.png, and b.png named by another record, the flags are false and true
    // and only a.png stays in the list.
    if (views_ == nullptr) return;
    std::vector<std::string> unnamed;
    for (std::size_t i = 0; i < views_->size(); ++i) {
      if (!named_[i]) unnamed.push_back(std::move((*views_)[i]));
    }
    *views_ = std::move(unnamed);
  }

 private:
  const std::size_t index_;
  const Value* const record_;
  json::StoredWriter& out_;
  std::vector<std::string>* const views_;
  std::vector<bool> named_;
};

// A record put in before the one at an index, or last; whether a stored
// record has its id, by JSON equality.
class InsertRecord : public RecordVisitor {
 public:
  // The record must have an "id", as the result of find is dereferenced unchecked, and must
  // outlive the visitor, which keeps references to it and to that id.
  InsertRecord(std::optional<std::size_t> index, const Value& record, json::StoredWriter& out)
      : index_(index), record_(record), id_(*record.find("id")), out_(out) {}

  bool taken() const { return taken_; }

  Take Record(std::size_t index, json::CompactWriter**) override {
    // Index 2 of five records writes the new one before the third, which moves on to index 3. An
    // index of 9 matches no record and is left to AfterLast.
    if (index_ && index == *index_) Insert();
    return Take::kWalk;
  }
  bool IdText(std::string_view id) override {
    taken_ = taken_ || (id_.is_string() && id_.as_string() == id);
    // A taken id does not stop the walk: returning false would look like a failed walk and make
    // the tree do the work again.
    return true;
  }
  bool Id(const Value& id) override {
    taken_ = taken_ || id == id_;
    return true;
  }
  void AfterLast(std::size_t) override {
    // The walk calls this before it closes the "assets" array, so the record still falls inside
    // it, also when the array is empty.
    if (!inserted_) Insert();
  }

 private:
  void Insert() {
    out_.Write(record_);
    inserted_ = true;
  }

  const std::optional<std::size_t> index_;
  const Value& record_;
  const Value& id_;
  json::StoredWriter& out_;
  bool inserted_ = false;
  bool taken_ = false;
};

// The new text of `text` rewritten by the visitor that `make` makes for a
// writer; nullopt when the walk stopped. `extra` bytes are reserved beyond
// the text's size.
template <typename Make, typename Then>
std::optional<std::string> Rewrite(const std::string& text, std::size_t extra, Make make,
                                   Then then) {
  std::string written;
  bool walked = false;
  {
    // The writer holds a pointer to the string, so its scope ends before the string is returned.
    json::StoredWriter out(&written, storage::kCatalogueIndent, storage::kDocumentLineEnd);
    out.Reserve(text.size() + extra);
    auto visitor = make(out);
    walked = WalkCatalogue(text, visitor, &out).ok();
    // Results are taken from the visitor only after a complete walk; after a failed one, what it
    // gathered may cover just part of the records.
    if (walked) then(visitor);
  }
  if (!walked) return std::nullopt;
  return written;
}

// Room in a stored rewrite for `record`, written deeper than compact.
std::size_t RoomFor(const Value* record) {
  // Only an estimate to save reallocations: a record of 100 bytes in compact text reserves 264.
  return record == nullptr ? 0 : 2 * json::WriteCompact(*record).size() + 64;
}

}  // namespace

Result<StoredCatalogue> StoredCatalogue::Read(fs::path path) {
  Result<std::optional<std::string>> text = ReadCatalogueText(path);
  if (!text.ok()) return text.status();
  // With no file the text stays empty, and each later call goes straight to the tree of the
  // default document.
  return StoredCatalogue(std::move(path), std::move(*text));
}

Result<Catalogue*> StoredCatalogue::Tree() {
  // Set before parsing, so that a failed parse also keeps later calls off the events; they parse
  // again and report the same kind of failure.
  parsed_ = true;
  if (!tree_) {
    Result<Catalogue> tree = CatalogueFromText(path_, text_);
    if (!tree.ok()) return tree.status();
    tree_ = std::move(*tree);
  }
  return &*tree_;
}

Result<std::optional<FoundRecord>> StoredCatalogue::Find(std::string_view id) {
  if (text_ && !parsed_) {
    FindId find(id);
    if (WalkCatalogue(*text_, find).ok()) {
      if (!find.found()) return std::optional<FoundRecord>();
      // The walk passed over the record's members; the copy checks them.
      // It ends at the record after it, as the walk checked all the rest.
      std::string compact;
      bool copied = false;
      {
        json::CompactWriter out(&compact, json::NonFinite::kWords);
        CopyRecord copy(*find.found(), out);
        copied = WalkCatalogue(*text_, copy).ok();
      }
      // A failed copy or parse is not reported from here: the tree below decides what the document
      // holds or which error it gives.
      if (copied) {
        Result<Value> record = json::Parse(compact);
        if (record.ok()) return std::optional<FoundRecord>({*find.found(), std::move(*record)});
      }
    }
  }
  Result<Catalogue*> tree = Tree();
  if (!tree.ok()) return tree.status();
  const std::optional<std::size_t> index = FindRecord(*(*tree)->records, id);
  if (!index) return std::optional<FoundRecord>();
  return std::optional<FoundRecord>({*index, (*(*tree)->records)[*index]});
}

// The index must come from Find on this same catalogue, as the tree path uses it without a range
// check.
Result<std::string> StoredCatalogue::WithReplaced(std::size_t index, const Value& record) {
  if (text_ && !parsed_) {
    std::optional<std::string> written = Rewrite(
        *text_, RoomFor(&record),
        [&](json::StoredWriter& out) { return ReplaceRecord(index, &record, out); },
        [](ReplaceRecord&) {});
    if (written) return std::move(*written);
  }
  Result<Catalogue*> tree = Tree();
  if (!tree.ok()) return tree.status();
  Value& stored = (*(*tree)->records)[index];
  // The new record is swapped in only while the text is made, then the old one goes back, so the
  // tree still mirrors what is stored.
  Value kept = std::exchange(stored, record);
  std::string text = CatalogueText(**tree);
  stored = std::move(kept);
  return text;
}

// The list is changed only once the walk has succeeded, so the tree path starts from the full
// list. It must not be null, as that path dereferences it.
Result<std::string> StoredCatalogue::WithRemoved(std::size_t index,
                                                 std::vector<std::string>* views) {
  if (text_ && !parsed_) {
    std::optional<std::string> written = Rewrite(
        *text_, 0,
        [&](json::StoredWriter& out) { return ReplaceRecord(index, nullptr, out, views); },
        [](ReplaceRecord& removal) { removal.KeepUnnamedViews(); });
    if (written) return std::move(*written);
  }
  Result<Catalogue*> tree = Tree();
  if (!tree.ok()) return tree.status();
  studio::json::Array& records = *(*tree)->records;
  // The views are sorted out while the record is still in the array, since the index passed as the
  // exception refers to that order.
  views->erase(std::remove_if(views->begin(), views->end(),
                              [&](const std::string& view) {
                                return ViewIsNamedElsewhere(records, index, view);
                              }),
               views->end());
  const auto at = records.begin() + static_cast<std::ptrdiff_t>(index);
  Value kept = std::move(*at);
  records.erase(at);
  std::string text = CatalogueText(**tree);
  records.insert(records.begin() + static_cast<std::ptrdiff_t>(index), std::move(kept));
  return text;
}

Result<std::optional<std::string>> StoredCatalogue::WithInserted(std::optional<std::size_t> index,
                                                                 const Value& record) {
  if (text_ && !parsed_) {
    bool taken = false;
    std::optional<std::string> written = Rewrite(
        *text_, RoomFor(&record),
        [&](json::StoredWriter& out) { return InsertRecord(index, record, out); },
        [&](InsertRecord& insertion) { taken = insertion.taken(); });
    // The id check and the rewrite share one walk, so the text is already complete when the id
    // proves taken, and is dropped.
    if (written) return taken ? std::nullopt : std::optional<std::string>(std::move(*written));
  }
  Result<Catalogue*> tree = Tree();
  if (!tree.ok()) return tree.status();
  studio::json::Array& records = *(*tree)->records;
  if (IdIsTaken(records, *record.find("id"))) return std::optional<std::string>();
  // An index past the end is cut to the size: 9 among five records becomes 5, the same place as no
  // index gives.
  const std::size_t at = std::min(records.size(), index.value_or(records.size()));
  records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), record);
  std::string text = CatalogueText(**tree);
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(at));
  return std::optional<std::string>(std::move(text));
}

}  // namespace studio_service
