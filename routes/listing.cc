// Each document goes into the answer from its events where it holds nothing
// that only a tree settles. Such a document, and any that fails, is read
// whole into a tree instead: the tree path (ListCatalogueTree, ListPackTree)
// states the listing's rules and decides every failure, and the stream
// handlers write what it writes, byte for byte, or stop.

#include "routes/listing.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/journal.h"
#include "routes/storage/library_layout.h"
#include "studio/json/stream.h"
#include "studio/json/utf8.h"
#include "studio/json/writer.h"

namespace studio_service {
namespace {

namespace fs = std::filesystem;
namespace json = studio::json;
namespace storage = studio::storage;
using json::Array;
using json::CompactWriter;
using json::Object;
using json::Value;
using storage::NotA;
using studio::Result;
using studio::Status;
using studio::StatusCode;
using Take = json::EventHandler::Take;

// The answer is strict JSON.
constexpr json::NonFinite kAnswerNumbers = json::NonFinite::kNull;

// --- The tree path ----------------------------------------------------------

Result<Object> ParseObjectDocument(const fs::path& path, std::string_view text) {
  Result<Value> document = storage::ParseDocument(path, text);
  if (!document.ok()) return document.status();
  if (!document->is_object()) return NotA(path, "the document", "an object");
  return std::move(document->as_object());
}

// Writes the elements of the array member `name` of `document`; a missing
// member adds nothing, a member of any other type is an error.
Status WriteArrayMember(const Object& document, std::string_view name, const fs::path& path,
                        CompactWriter& out) {
  const Value* member = document.find(name);
  if (member == nullptr) return Status();
  if (!member->is_array()) return NotA(path, "\"" + std::string(name) + "\"", "an array");
  for (const Value& element : member->as_array()) out.Write(element);
  return Status();
}

// The catalogue's assets and categories.
Status ListCatalogueTree(const fs::path& path, std::string_view text, CompactWriter& assets,
                         CompactWriter& categories) {
  Result<Object> catalogue = ParseObjectDocument(path, text);
  if (!catalogue.ok()) return catalogue.status();
  Status status = WriteArrayMember(*catalogue, "assets", path, assets);
  if (status.ok()) status = WriteArrayMember(*catalogue, "categories", path, categories);
  return status;
}

// One pack's assets, their views below the pack's folder and each with the
// pack's id and a category, and its entry in the pack list.
Status ListPackTree(const fs::path& path, std::string_view text, const std::string& folder_name,
                    CompactWriter& assets, CompactWriter& packs) {
  Result<Object> manifest = ParseObjectDocument(path, text);
  if (!manifest.ok()) return manifest.status();

  const Value* id = manifest->find("id");
  const Value pack_id = id != nullptr ? *id : Value(folder_name);
  const std::string view_prefix = storage::PackViewPrefix(folder_name);

  if (Value* pack_assets = manifest->find("assets")) {
    if (!pack_assets->is_array()) return NotA(path, "\"assets\"", "an array");
    for (Value& asset : pack_assets->as_array()) {
      if (!asset.is_object()) return NotA(path, "an asset", "an object");
      Object& record = asset.as_object();
      if (Value* views = record.find("views")) {
        if (!views->is_object()) return NotA(path, "\"views\"", "an object");
        for (json::Member& view : views->as_object()) {
          view.value = Value(view_prefix + json::TextOf(view.value));
        }
      }
      record.set("pack_id", pack_id);
      if (!record.contains("category")) record.append("category", "Other");
      assets.Write(asset);
    }
  }

  Object entry;
  entry.append("id", pack_id);
  const Value* name = manifest->find("name");
  entry.append("name", name != nullptr ? *name : pack_id);
  const Value* vendor = manifest->find("vendor");
  entry.append("vendor", vendor != nullptr ? *vendor : Value("Unknown"));
  packs.Write(Value(std::move(entry)));
  return Status();
}

// --- The stream path --------------------------------------------------------
//
// A handler returns false, and the document goes the tree path, wherever
// the tree path would fail or the stream cannot know what it would write.

// The catalogue: its lists' elements copied whole, its other members
// passed over.
class CatalogueStream : public json::EventHandler {
 public:
  CatalogueStream(CompactWriter& assets, CompactWriter& categories)
      : assets_(assets), categories_(categories) {}

  Take BeginValue(CompactWriter** copy_to) override {
    switch (at_) {
      case At::kMembers:
        return list_ != nullptr ? Take::kEvents : Take::kSkip;
      case At::kList:
        *copy_to = list_;
        return Take::kCopy;
      case At::kRoot:
        break;
    }
    return Take::kEvents;
  }
  bool StartObject() override {
    if (at_ != At::kRoot) return false;  // a list that is an object
    at_ = At::kMembers;
    return true;
  }
  bool Key(std::string_view name, bool) override {
    list_ = name == "assets" ? &assets_ : name == "categories" ? &categories_ : nullptr;
    return true;
  }
  bool StartArray() override {
    if (at_ != At::kMembers) return false;  // a document that is an array
    at_ = At::kList;
    return true;
  }
  // Only lists end as events, and the document last.
  bool EndArray() override {
    at_ = At::kMembers;
    return true;
  }
  bool EndObject() override { return true; }
  bool String(std::string_view, bool) override { return false; }
  bool Scalar(const Value&) override { return false; }

 private:
  enum class At { kRoot, kMembers, kList };

  CompactWriter& assets_;
  CompactWriter& categories_;
  At at_ = At::kRoot;
  CompactWriter* list_ = nullptr;  // the list of the current member, if any
};

// A pack's manifest: its assets rewritten on the way, its id, name and
// vendor kept for the pack list and the assets.
class PackStream : public json::EventHandler {
 public:
  PackStream(const std::string& folder_name, CompactWriter& assets, CompactWriter& packs)
      : prefix_(storage::PackViewPrefix(folder_name)),
        prefix_is_plain_(json::IsPlainText(prefix_)),
        assets_(assets),
        packs_(packs),
        id_(&id_text_, kAnswerNumbers),
        name_(&name_text_, kAnswerNumbers),
        vendor_(&vendor_text_, kAnswerNumbers) {
    id_.String(folder_name);  // unless the manifest names one
  }

  Take BeginValue(CompactWriter** copy_to) override {
    switch (at_) {
      case At::kMembers:
        switch (member_) {
          case Member::kId:
            id_.Rewind({});
            *copy_to = &id_;
            return Take::kCopy;
          case Member::kName:
            has_name_ = true;
            *copy_to = &name_;
            return Take::kCopy;
          case Member::kVendor:
            has_vendor_ = true;
            *copy_to = &vendor_;
            return Take::kCopy;
          case Member::kAssets:
            return Take::kEvents;
          case Member::kOther:
            return Take::kSkip;
        }
        break;
      case At::kRecord:
        if (field_ == Field::kViews) return Take::kEvents;
        if (field_ == Field::kPackId) return Take::kSkip;  // written in its place
        *copy_to = &assets_;
        return Take::kCopy;
      case At::kRoot:
      case At::kAssets:
      case At::kViews:
        break;
    }
    return Take::kEvents;
  }

  bool StartObject() override {
    switch (at_) {
      case At::kRoot:
        at_ = At::kMembers;
        return true;
      case At::kAssets:
        assets_.StartObject();
        has_pack_id_ = has_category_ = false;
        at_ = At::kRecord;
        return true;
      case At::kRecord:  // "views"; the other fields are copied or skipped
        assets_.StartObject();
        at_ = At::kViews;
        return true;
      case At::kMembers:
      case At::kViews:
        break;
    }
    return false;  // "assets" or a view that is an object
  }

  bool Key(std::string_view name, bool plain) override {
    switch (at_) {
      case At::kMembers:
        member_ = name == "id"       ? Member::kId
                  : name == "name"   ? Member::kName
                  : name == "vendor" ? Member::kVendor
                  : name == "assets" ? Member::kAssets
                                     : Member::kOther;
        // Every asset carries the pack's id: one named after them is the
        // tree's to place.
        return !(member_ == Member::kId && assets_begun_);
      case At::kRecord:
        field_ = name == "views"     ? Field::kViews
                 : name == "pack_id" ? Field::kPackId
                                     : Field::kOther;
        WriteKey(name, plain);
        if (field_ == Field::kPackId) {
          assets_.Raw(id_.text());
          has_pack_id_ = true;
        }
        if (name == "category") has_category_ = true;
        return true;
      case At::kViews:
        WriteKey(name, plain);
        return true;
      case At::kRoot:
      case At::kAssets:
        break;
    }
    return false;
  }

  bool StartArray() override {
    if (at_ != At::kMembers || member_ != Member::kAssets) return false;
    assets_begun_ = true;
    at_ = At::kAssets;
    return true;
  }

  // Only "assets" ends as events.
  bool EndArray() override {
    at_ = At::kMembers;
    return true;
  }

  bool EndObject() override {
    switch (at_) {
      case At::kViews:
        assets_.EndObject();
        at_ = At::kRecord;
        return true;
      case At::kRecord:
        if (!has_pack_id_) {
          assets_.Key("pack_id");
          assets_.Raw(id_.text());
        }
        if (!has_category_) {
          assets_.Key("category");
          assets_.String("Other");
        }
        assets_.EndObject();
        at_ = At::kAssets;
        return true;
      case At::kMembers:
        WriteEntry();
        return true;
      case At::kRoot:
      case At::kAssets:
        break;
    }
    return false;
  }

  bool String(std::string_view text, bool plain) override {
    if (at_ != At::kViews) return false;  // a document, "assets" or an asset that is text
    view_.assign(prefix_);
    view_.append(text);
    if (plain && prefix_is_plain_) {
      assets_.PlainString(view_);
    } else {
      assets_.String(view_);
    }
    return true;
  }

  bool Scalar(const Value& value) override {
    if (at_ != At::kViews) return false;
    assets_.String(prefix_ + json::TextOf(value));
    return true;
  }

 private:
  enum class At { kRoot, kMembers, kAssets, kRecord, kViews };
  enum class Member { kId, kName, kVendor, kAssets, kOther };
  enum class Field { kViews, kPackId, kOther };

  void WriteKey(std::string_view name, bool plain) {
    if (plain) {
      assets_.PlainKey(name);
    } else {
      assets_.Key(name);
    }
  }

  void WriteEntry() {
    packs_.StartObject();
    packs_.Key("id");
    packs_.Raw(id_.text());
    packs_.Key("name");
    packs_.Raw(has_name_ ? name_.text() : id_.text());
    packs_.Key("vendor");
    if (has_vendor_) {
      packs_.Raw(vendor_.text());
    } else {
      packs_.String("Unknown");
    }
    packs_.EndObject();
  }

  const std::string prefix_;
  const bool prefix_is_plain_;
  CompactWriter& assets_;
  CompactWriter& packs_;
  std::string id_text_, name_text_, vendor_text_;
  CompactWriter id_, name_, vendor_;
  bool has_name_ = false;
  bool has_vendor_ = false;
  bool assets_begun_ = false;
  At at_ = At::kRoot;
  Member member_ = Member::kOther;
  Field field_ = Field::kOther;
  bool has_pack_id_ = false;
  bool has_category_ = false;
  std::string view_;
};

// Lists one document from its events, or else from its tree; `writers` are
// those the two write to.
template <typename Tree>
Status ListDocument(std::string_view text, json::EventHandler& stream,
                    std::initializer_list<CompactWriter*> writers, Tree tree) {
  std::vector<CompactWriter::Mark> marks;
  for (CompactWriter* writer : writers) marks.push_back(writer->mark());
  if (json::ReadEvents(text, stream).ok()) return Status();
  auto mark = marks.begin();
  for (CompactWriter* writer : writers) writer->Rewind(*mark++);
  return tree();
}

// `located` when it lies inside, nullopt when it leads outside (such a
// path is passed over), or the failure to find out.
Result<std::optional<storage::Located>> UnlessOutside(Result<storage::Located> located) {
  if (located.ok()) return std::optional<storage::Located>(std::move(*located));
  if (located.code() == StatusCode::kOutsideRoot) return std::optional<storage::Located>();
  return std::move(located).status();
}

// The answer's "assets" text is handed on from its writer in pieces of
// about this size, between documents, so that the answer is one allocation
// of its own size at the end instead of a text doubled as it grows: a
// block of a megabyte and more gets pages of its own, which fault in
// afresh on every answer.
constexpr std::size_t kPieceBytes = 256 * 1024;

Status ListLibrary(CompactWriter& assets, CompactWriter& categories, CompactWriter& packs,
                   std::vector<std::string>& pieces) {
  const fs::path root = storage::StaticRoot();

  // A catalogue that leads outside is an error rather than an empty
  // palette, which would look like lost assets.
  Result<std::optional<storage::FileText>> catalogue =
      storage::ReadFileBeneath(root, root / storage::kCatalogueName);
  if (!catalogue.ok()) return catalogue.status();
  if (*catalogue) {
    const storage::FileText& document = **catalogue;
    CatalogueStream stream(assets, categories);
    Status listed = ListDocument(document.bytes, stream, {&assets, &categories}, [&] {
      return ListCatalogueTree(document.path, document.bytes, assets, categories);
    });
    if (!listed.ok()) return listed;
  }

  // A packs folder, pack folder or manifest that leads outside is passed
  // over as if it were not there.
  Result<std::optional<storage::Located>> packs_folder =
      UnlessOutside(storage::LocateBeneath(root, storage::PacksFolder(root)));
  if (!packs_folder.ok()) return packs_folder.status();
  if (!*packs_folder || !(*packs_folder)->present()) return Status();
  const fs::path& folder = (*packs_folder)->path;
  Result<std::vector<std::string>> names = storage::ListDirectory(folder);
  if (!names.ok()) return names.status();
  // No answer may carry invalid UTF-8, so such names are passed over.
  std::vector<std::string>& list = *names;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const std::string& n) { return !studio::utf8::IsValid(n); }),
             list.end());
  std::sort(list.begin(), list.end());  // byte order of UTF-8 is code-point order
  // Manifests are read by their names below the packs folder, into one
  // buffer; the careful way, and a path, only where that cannot tell.
  const std::optional<storage::FolderReader> quick = storage::FolderReader::Open(folder);
  std::string quick_bytes;
  std::string relative;
  for (const std::string& folder_name : list) {
    const auto pack_path = [&] { return folder / storage::PathFromUtf8(folder_name); };
    const auto manifest_path = [&] { return pack_path() / storage::kManifestName; };
    // The quick way tells whether the manifest is there and lies where its
    // name says; the careful way is taken where it cannot tell.
    bool read_quickly = false;
    bool quick_found_none = false;
    if (quick) {
      relative.assign(folder_name).append("/").append(storage::kManifestName);
      Result<bool> read = quick->Read(relative, &quick_bytes);
      quick_found_none = !read.ok();
      read_quickly = read.ok() && *read;
    }
    storage::FileText careful;
    bool found = read_quickly;
    const auto read_carefully = [&]() -> Status {
      Result<std::optional<storage::FileText>> manifest =
          storage::ReadFileBeneath(root, manifest_path());
      if (!manifest.ok()) return manifest.status();
      found = manifest->has_value();
      if (found) careful = std::move(**manifest);
      return Status();
    };
    if (!read_quickly && !quick_found_none) {
      Status read = read_carefully();
      if (read.code() == StatusCode::kOutsideRoot) continue;
      if (!read.ok()) return read;
    }
    // A save that a crash cut short is finished first, so that no pack is
    // listed half old and half new (in the folder the manifest was found
    // in; a folder found without one lies inside: one leading outside is
    // kOutsideRoot). Below the packs folder a look tells whether there is
    // a journal at all.
    const bool may_have_journal =
        !quick || !(read_quickly || quick_found_none) ||
        quick->MayHold(relative.assign(folder_name).append("/").append(storage::kJournalName));
    if (may_have_journal &&
        storage::FinishAbandonedWrite(
            root, found && !read_quickly ? careful.path.parent_path() : pack_path())) {
      read_quickly = false;
      Status read = read_carefully();
      if (!read.ok()) return read;
    }
    if (!found) continue;
    const std::string& text = read_quickly ? quick_bytes : careful.bytes;
    PackStream stream(folder_name, assets, packs);
    Status listed = ListDocument(text, stream, {&assets, &packs}, [&] {
      return ListPackTree(read_quickly ? manifest_path() : careful.path, text, folder_name, assets,
                          packs);
    });
    if (!listed.ok()) return listed;
    if (assets.text().size() >= kPieceBytes) pieces.push_back(assets.TakeText());
  }
  return Status();
}

}  // namespace

Result<std::string> ListingText() {
  std::vector<std::string> pieces;
  std::string assets_text;
  std::string categories_text;
  std::string packs_text;
  {
    CompactWriter assets(&assets_text, kAnswerNumbers);
    CompactWriter categories(&categories_text, kAnswerNumbers);
    CompactWriter packs(&packs_text, kAnswerNumbers);
    categories.StartArray();
    packs.StartArray();
    if (Status listed = ListLibrary(assets, categories, packs, pieces); !listed.ok()) return listed;
    categories.EndArray();
    packs.EndArray();
  }
  constexpr std::string_view kHead = R"({"assets":[)";
  constexpr std::string_view kCategories = R"(],"categories":)";
  constexpr std::string_view kPacks = R"(,"packs":)";
  std::size_t size = kHead.size() + assets_text.size() + kCategories.size() +
                     categories_text.size() + kPacks.size() + packs_text.size() + 1;
  for (const std::string& piece : pieces) size += piece.size();
  std::string body;
  body.reserve(size);
  body += kHead;
  for (const std::string& piece : pieces) body += piece;
  body += assets_text;
  body += kCategories;
  body += categories_text;
  body += kPacks;
  body += packs_text;
  body += '}';
  return body;
}

}  // namespace studio_service
