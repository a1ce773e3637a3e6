// The catalogue's stored text walked as a stream of events, its records
// shown one by one: to look for records without a tree of them, and to
// rewrite the catalogue in the stored form with records left out, replaced
// or added. A rewrite holds the text, the new text and what the caller
// keeps of the records, not the tree of the document.
//
// The walk stops wherever only the document's tree can tell what it holds
// or what to answer: a document that is no object, no "assets" array, an
// "id" that is an array or an object, a name repeated in an object that
// the walk looked into, a damaged document, or a visitor that stopped it.
// The caller then decides from the tree; every failure's message is the
// tree's.

#ifndef STUDIO_ROUTES_CATALOGUE_STREAM_H_
#define STUDIO_ROUTES_CATALOGUE_STREAM_H_

#include <cstddef>
#include <string_view>

#include "studio/json/stream.h"
#include "studio/json/value.h"
#include "studio/status.h"

namespace studio_service {

// What a walk shows of the records of "assets", in order. Each call but
// Record returns false to stop the walk.
class RecordVisitor {
 public:
  enum class Take {
    kWalk,      // its "id" (and in a rewrite its views) shown, written as stored
    kLeaveOut,  // passed over, not written
    kCopy,      // passed over, not written, but copied whole as compact text
    kEnd,       // not walked: the walk ends before it (no rewrite ends so)
  };

  virtual ~RecordVisitor() = default;

  // The stored record at `index` begins. For kCopy, `*copy_to` is set to
  // the writer that gets it. A rewrite writes what the visitor writes here
  // before it.
  virtual Take Record(std::size_t index, studio::json::CompactWriter** copy_to) = 0;
  // The record walked is no object.
  virtual bool Other() { return true; }
  // Its "id": a text, or null, a boolean or a number.
  virtual bool IdText(std::string_view) { return true; }
  virtual bool Id(const studio::json::Value&) { return true; }
  // A text value of a member of its "views" object (shown in a rewrite
  // only).
  virtual bool View(std::string_view) { return true; }
  // The record walked, an object, ends; `has_id` tells whether it had one.
  virtual bool RecordEnd(bool /*has_id*/) { return true; }
  // "assets" ends after `count` records; a rewrite writes what the
  // visitor writes here as its last records.
  virtual void AfterLast(std::size_t /*count*/) {}
};

// Walks the catalogue `text`, showing `visitor` its records. With `out`
// the document is written to it as stored, records as `visitor` takes
// them; without, what is not looked into is passed over. OK when the walk
// went through to the end of the document, or the visitor ended it.
studio::Status WalkCatalogue(std::string_view text, RecordVisitor& visitor,
                             studio::json::StoredWriter* out = nullptr);

}  // namespace studio_service

#endif  // STUDIO_ROUTES_CATALOGUE_STREAM_H_
