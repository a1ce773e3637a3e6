// Answers made straight from stored documents, without a json::Value tree:
// a document read as a stream of events, whole values copied or passed over
// on the way, and compact text written piece by piece.
//
// Reading follows the rules of Parse (reader.h) but one, which a stream
// cannot follow: of a member name met twice in one object Parse keeps the
// later value at the place of the first. ReadEvents fails with
// kAlreadyExists there instead, so a caller that must answer as the tree
// would reads such a document, like any that fails, with Parse.

#ifndef STUDIO_JSON_STREAM_H_
#define STUDIO_JSON_STREAM_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "studio/json/value.h"
#include "studio/json/writer.h"
#include "studio/status.h"

namespace studio::json {

namespace internal {
class Sink;
}  // namespace internal

// Compact JSON text appended piece by piece, as WriteCompact writes it; the
// commas go in by themselves.
class CompactWriter {
 public:
  // Appends to `*out`, which holds exactly the text written once the
  // writer is gone.
  CompactWriter(std::string* out, NonFinite non_finite);
  ~CompactWriter();
  CompactWriter(const CompactWriter&) = delete;
  CompactWriter& operator=(const CompactWriter&) = delete;

  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view text);
  // The same for text known to hold nothing to escape: no quote,
  // backslash or control character.
  void PlainKey(std::string_view name);
  void PlainString(std::string_view text);
  // null, a boolean or a number; strings and containers too, whole.
  void Write(const Value& value);
  // A whole value given as compact JSON text.
  void Raw(std::string_view compact);

  // The writer's string as written so far.
  std::string_view text() const;

  // A point to come back to: Rewind drops all written after it.
  struct Mark {
    std::size_t size = 0;
    bool comma = false;
  };
  Mark mark() const;
  void Rewind(const Mark& mark);

  // Hands over the text written so far and goes on in an emptied string as
  // if that text still stood before (the next value gets its comma), so
  // that a long text can be passed on in pieces. Marks taken before are
  // void.
  std::string TakeText();

 private:
  void Separate();

  std::unique_ptr<internal::Sink> sink_;
  const NonFinite non_finite_;
  bool comma_ = false;  // the next value or name follows another
};

// The stored form (writer.h) appended piece by piece, as WriteStored
// writes it: the line ends, indentation and commas go in by themselves.
class StoredWriter {
 public:
  // Appends to `*out`, which holds exactly the text written once the
  // writer is gone.
  StoredWriter(std::string* out, int indent, LineEnd line_end);
  ~StoredWriter();
  StoredWriter(const StoredWriter&) = delete;
  StoredWriter& operator=(const StoredWriter&) = delete;

  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view text);
  // For text known to hold nothing to escape (see CompactWriter).
  void PlainKey(std::string_view name);
  void PlainString(std::string_view text);
  // Any value, whole, at the depth it is written at.
  void Write(const Value& value);

  // Room for `bytes` more, for a text whose size is known about.
  void Reserve(std::size_t bytes);

 private:
  // What goes before a value or a name: nothing (the root, a member's
  // value), the first line of a container, or a comma and the next line.
  enum class Before { kNothing, kFirst, kNext };

  void Separate();
  void NewLine();
  void Close(char bracket);

  std::unique_ptr<internal::Sink> sink_;
  const int indent_;
  const LineEnd line_end_;
  int depth_ = 0;
  Before before_ = Before::kNothing;
};

// Receives a document's values in document order.
class EventHandler {
 public:
  enum class Take { kEvents, kCopy, kSkip };

  virtual ~EventHandler() = default;

  // A value begins: the root, an element of an array or the value of a
  // member. kEvents has it come as the calls below; kCopy writes it whole
  // to `*copy_to`, which the handler then sets; kSkip passes over it.
  virtual Take BeginValue(CompactWriter** copy_to) = 0;

  // Each returns false to stop the reading. A name or text is `plain`
  // when it is known to hold nothing that a writer escapes (it had no
  // escape), so that CompactWriter::PlainKey and PlainString may write it.
  virtual bool StartObject() = 0;
  virtual bool Key(std::string_view name, bool plain) = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;
  virtual bool String(std::string_view text, bool plain) = 0;
  // null, a boolean or a number.
  virtual bool Scalar(const Value& value) = 0;
};

// Reads the JSON document `text` and hands its values to `handler`; the
// views it hands out are valid during the call they come with. Fails for
// all that Parse refuses (with a message of its own), with kAlreadyExists
// for a name repeated in an object that was not skipped, and with
// kInvalidArgument when the handler stopped it.
Status ReadEvents(std::string_view text, EventHandler& handler);

// The document `text` written to `out`, whole, as compact text; on failure
// (see ReadEvents) `out` is as it was.
Status CopyDocument(std::string_view text, CompactWriter& out);

}  // namespace studio::json

#endif  // STUDIO_JSON_STREAM_H_
