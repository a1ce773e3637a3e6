#include "routes/catalogue_stream.h"

namespace studio_service {
namespace {

namespace json = studio::json;
using studio::Status;
using studio::json::Value;

// Depths count the containers open: the document's members are at 1, the
// records at 2, their members at 3, the members of their "views" at 4.
class CatalogueWalk : public json::EventHandler {
 public:
  CatalogueWalk(RecordVisitor& visitor, json::StoredWriter* out) : visitor_(visitor), out_(out) {}

  Take BeginValue(json::CompactWriter** copy_to) override {
    if (depth_ == 0 || (depth_ == 1 && next_is_assets_)) return Take::kEvents;
    if (depth_ == 2 && in_assets_) {
      record_object_ = has_id_ = next_is_id_ = next_is_views_ = false;
      switch (visitor_.Record(count_++, copy_to)) {
        case RecordVisitor::Take::kWalk:
          return Take::kEvents;
        case RecordVisitor::Take::kLeaveOut:
          return Take::kSkip;
        case RecordVisitor::Take::kCopy:
          return Take::kCopy;
        case RecordVisitor::Take::kEnd:
          ended_ = true;  // at the record's first event
          return Take::kEvents;
      }
    }
    if (depth_ == 3 && record_object_ && next_is_id_) return Take::kEvents;
    return out_ != nullptr ? Take::kEvents : Take::kSkip;
  }

  // Whether the visitor ended the walk.
  bool ended() const { return ended_; }

  bool StartObject() override {
    if (ended_) return false;
    if (depth_ == 1 && next_is_assets_) return false;  // "assets" that is no array
    if (depth_ == 2 && in_assets_) record_object_ = true;
    if (depth_ == 3 && record_object_) {
      if (next_is_id_) return false;  // an id that is an object
      in_views_ = next_is_views_;
    }
    if (out_ != nullptr) out_->StartObject();
    ++depth_;
    return true;
  }

  bool Key(std::string_view name, bool plain) override {
    // A second "assets" is walked as any member: the document fails at its
    // end, as a name repeats.
    if (depth_ == 1) next_is_assets_ = name == "assets" && !assets_done_;
    if (depth_ == 3 && record_object_) {
      next_is_id_ = name == "id";
      next_is_views_ = name == "views";
    }
    if (out_ != nullptr) plain ? out_->PlainKey(name) : out_->Key(name);
    return true;
  }

  bool EndObject() override {
    --depth_;
    if (depth_ == 3) in_views_ = false;
    if (depth_ == 2 && record_object_) {
      record_object_ = false;
      if (!visitor_.RecordEnd(has_id_)) return false;
    }
    if (depth_ == 0 && !assets_done_) return false;  // no "assets"
    if (out_ != nullptr) out_->EndObject();
    return true;
  }

  bool StartArray() override {
    if (ended_) return false;
    if (depth_ == 0) return false;  // a document that is no object
    if (depth_ == 2 && in_assets_ && !visitor_.Other()) return false;
    if (depth_ == 3 && record_object_ && next_is_id_) return false;  // an id that is an array
    if (depth_ == 1 && next_is_assets_) in_assets_ = true;
    if (out_ != nullptr) out_->StartArray();
    ++depth_;
    return true;
  }

  bool EndArray() override {
    --depth_;
    if (depth_ == 1 && in_assets_) {
      in_assets_ = false;
      assets_done_ = true;
      visitor_.AfterLast(count_);
    }
    if (out_ != nullptr) out_->EndArray();
    return true;
  }

  bool String(std::string_view text, bool plain) override {
    if (!Leaf()) return false;
    if (IdFollows()) {
      if (!visitor_.IdText(text)) return false;
    } else if (depth_ == 4 && in_views_ && !visitor_.View(text)) {
      return false;
    }
    if (out_ != nullptr) plain ? out_->PlainString(text) : out_->String(text);
    return true;
  }

  bool Scalar(const Value& value) override {
    if (!Leaf()) return false;
    if (IdFollows() && !visitor_.Id(value)) return false;
    if (out_ != nullptr) out_->Write(value);
    return true;
  }

 private:
  // A value that is no container may stand anywhere but as the document or
  // as "assets"; as a record, it is no object.
  bool Leaf() {
    if (ended_) return false;
    if (depth_ == 0 || (depth_ == 1 && next_is_assets_)) return false;
    return !(depth_ == 2 && in_assets_) || visitor_.Other();
  }
  bool IdFollows() {
    const bool id = depth_ == 3 && record_object_ && next_is_id_;
    if (id) has_id_ = true;
    next_is_id_ = false;
    return id;
  }

  RecordVisitor& visitor_;
  json::StoredWriter* const out_;
  int depth_ = 0;
  std::size_t count_ = 0;        // records begun
  bool next_is_assets_ = false;  // the document's member whose value comes is "assets"
  bool in_assets_ = false;       // inside the "assets" array
  bool assets_done_ = false;
  bool record_object_ = false;  // inside a record that is an object
  bool next_is_id_ = false;     // the record's member whose value comes is "id"
  bool next_is_views_ = false;  // ... is "views"
  bool in_views_ = false;       // inside the record's "views" object
  bool has_id_ = false;         // the record had its "id"
  bool ended_ = false;
};

}  // namespace

studio::Status WalkCatalogue(std::string_view text, RecordVisitor& visitor,
                             json::StoredWriter* out) {
  CatalogueWalk walk(visitor, out);
  Status walked = json::ReadEvents(text, walk);
  if (walk.ended()) return Status();
  return walked;
}

}  // namespace studio_service
