// RapidJSON's SAX reader tokenizes in place; Adapter applies the reading
// rules of Parse, checks member names for repeats, and hands values to the
// caller's handler or copies or passes over whole values itself, so that
// copied text costs no call into the handler.

#include "studio/json/stream.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "studio/json/reader.h"
#include "text_input.h"
#include "text_output.h"

namespace studio::json {

CompactWriter::CompactWriter(std::string* out, NonFinite non_finite)
    : sink_(std::make_unique<internal::Sink>(out)), non_finite_(non_finite) {}

CompactWriter::~CompactWriter() = default;

void CompactWriter::Separate() {
  if (comma_) sink_->push_back(',');
}

void CompactWriter::StartObject() {
  Separate();
  sink_->push_back('{');
  comma_ = false;
}

void CompactWriter::EndObject() {
  sink_->push_back('}');
  comma_ = true;
}

void CompactWriter::StartArray() {
  Separate();
  sink_->push_back('[');
  comma_ = false;
}

void CompactWriter::EndArray() {
  sink_->push_back(']');
  comma_ = true;
}

void CompactWriter::Key(std::string_view name) {
  Separate();
  internal::AppendString(name, sink_.get());
  sink_->push_back(':');
  comma_ = false;
}

void CompactWriter::String(std::string_view text) {
  Separate();
  internal::AppendString(text, sink_.get());
  comma_ = true;
}

void CompactWriter::Write(const Value& value) {
  Separate();
  internal::AppendCompact(value, non_finite_, sink_.get());
  comma_ = true;
}

void CompactWriter::Raw(std::string_view compact) {
  Separate();
  sink_->append(compact);
  comma_ = true;
}

std::string_view CompactWriter::text() const { return sink_->view(); }

CompactWriter::Mark CompactWriter::mark() const { return Mark{sink_->size(), comma_}; }

void CompactWriter::Rewind(const Mark& mark) {
  sink_->truncate(mark.size);
  comma_ = mark.comma;
}

namespace {

using Take = EventHandler::Take;

// Objects with more members than this are checked for repeated names by
// sorting instead of comparing each name with all before it.
constexpr std::size_t kSortThreshold = 16;

class Adapter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Adapter> {
 public:
  // `check_surrogates` is false when the text holds no backslash-u escape,
  // the only way to a lone surrogate in text that passed the UTF-8 check.
  Adapter(EventHandler& handler, bool check_surrogates)
      : handler_(handler), check_surrogates_(check_surrogates) {}

  // Why the reading stopped, when it stopped for a reason of its own.
  const Status& failure() const { return failure_; }

  bool Null() { return Scalar(Value()); }
  bool Bool(bool b) { return Scalar(Value(b)); }

  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    Value number;
    std::string error;
    if (!internal::NumberFromText(std::string_view(str, length), &number, &error))
      return Fail(Status::InvalidArgument(error));
    return Scalar(number);
  }

  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (check_surrogates_ && internal::HasEncodedSurrogate(str, length))
      return Fail(Status::InvalidArgument("lone surrogate in string"));
    const std::string_view text(str, length);
    return Leaf([&] { target_->String(text); }, [&] { return handler_.String(text); });
  }

  bool Key(const char* str, rapidjson::SizeType length, bool) {
    if (check_surrogates_ && internal::HasEncodedSurrogate(str, length))
      return Fail(Status::InvalidArgument("lone surrogate in member name"));
    const std::string_view name(str, length);
    switch (mode_) {
      case Mode::kCopy:
        names_.push_back(name);
        target_->Key(name);
        return true;
      case Mode::kSkip:
        return true;
      case Mode::kEvents:
        names_.push_back(name);
        return handler_.Key(name);
    }
    return true;
  }

  bool StartObject() {
    if (!Open()) return false;
    switch (mode_) {
      case Mode::kCopy:
        name_starts_.push_back(static_cast<std::uint32_t>(names_.size()));
        target_->StartObject();
        ++mode_depth_;
        return true;
      case Mode::kSkip:
        ++mode_depth_;
        return true;
      case Mode::kEvents:
        name_starts_.push_back(static_cast<std::uint32_t>(names_.size()));
        return handler_.StartObject();
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    --depth_;
    switch (mode_) {
      case Mode::kCopy:
        if (!CloseNames()) return false;
        target_->EndObject();
        --mode_depth_;
        EndOfValue();
        return true;
      case Mode::kSkip:
        --mode_depth_;
        EndOfValue();
        return true;
      case Mode::kEvents:
        if (!CloseNames()) return false;
        return handler_.EndObject();
    }
    return true;
  }

  bool StartArray() {
    if (!Open()) return false;
    switch (mode_) {
      case Mode::kCopy:
        target_->StartArray();
        ++mode_depth_;
        return true;
      case Mode::kSkip:
        ++mode_depth_;
        return true;
      case Mode::kEvents:
        return handler_.StartArray();
    }
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    --depth_;
    switch (mode_) {
      case Mode::kCopy:
        target_->EndArray();
        --mode_depth_;
        EndOfValue();
        return true;
      case Mode::kSkip:
        --mode_depth_;
        EndOfValue();
        return true;
      case Mode::kEvents:
        return handler_.EndArray();
    }
    return true;
  }

 private:
  enum class Mode { kEvents, kCopy, kSkip };

  bool Fail(Status status) {
    failure_ = std::move(status);
    return false;
  }

  // A value begins with the current event: in events mode the handler
  // says how to take it.
  void Begin() {
    if (mode_ != Mode::kEvents) return;
    CompactWriter* copy_to = nullptr;
    switch (handler_.BeginValue(&copy_to)) {
      case Take::kEvents:
        return;
      case Take::kCopy:
        mode_ = Mode::kCopy;
        target_ = copy_to;
        break;
      case Take::kSkip:
        mode_ = Mode::kSkip;
        break;
    }
    mode_depth_ = 0;
  }

  // After a scalar or the end of a container: a copy or skip that began
  // with it is over.
  void EndOfValue() {
    if (mode_depth_ == 0) mode_ = Mode::kEvents;
  }

  bool Scalar(const Value& value) {
    return Leaf([&] { target_->Write(value); }, [&] { return handler_.Scalar(value); });
  }

  // A value that is no container: written by `copy`, passed over, or handed
  // to the handler by `hand`.
  template <typename Copy, typename Hand>
  bool Leaf(Copy copy, Hand hand) {
    Begin();
    switch (mode_) {
      case Mode::kCopy:
        copy();
        break;
      case Mode::kSkip:
        break;
      case Mode::kEvents:
        return hand();
    }
    EndOfValue();
    return true;
  }

  bool Open() {
    if (depth_ >= kMaxDepth) {
      return Fail(
          Status::InvalidArgument("nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
    }
    ++depth_;
    Begin();
    return true;
  }

  // Ends the innermost checked object: fails when a name repeats in it.
  bool CloseNames() {
    const auto first = names_.begin() + name_starts_.back();
    const std::size_t count = static_cast<std::size_t>(names_.end() - first);
    bool repeated = false;
    if (count < kSortThreshold) {
      for (auto a = first; a != names_.end() && !repeated; ++a) {
        repeated = std::find(a + 1, names_.end(), *a) != names_.end();
      }
    } else {
      std::vector<std::string_view> sorted(first, names_.end());
      std::sort(sorted.begin(), sorted.end());
      repeated = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    }
    names_.erase(first, names_.end());
    name_starts_.pop_back();
    if (repeated) return Fail(Status::AlreadyExists("a member name repeats in one object"));
    return true;
  }

  EventHandler& handler_;
  const bool check_surrogates_;
  Mode mode_ = Mode::kEvents;
  CompactWriter* target_ = nullptr;         // kCopy: where the value goes
  int mode_depth_ = 0;                      // containers open since the copy or skip began
  int depth_ = 0;                           // containers open in all
  std::vector<std::string_view> names_;     // names of the open objects that are checked
  std::vector<std::uint32_t> name_starts_;  // where each one's names begin in names_
  Status failure_;
};

// Copies the root value.
class RootCopy : public EventHandler {
 public:
  explicit RootCopy(CompactWriter& out) : out_(out) {}
  Take BeginValue(CompactWriter** copy_to) override {
    *copy_to = &out_;
    return Take::kCopy;
  }
  // Never called: the root is copied whole.
  bool StartObject() override { return false; }
  bool Key(std::string_view) override { return false; }
  bool EndObject() override { return false; }
  bool StartArray() override { return false; }
  bool EndArray() override { return false; }
  bool String(std::string_view) override { return false; }
  bool Scalar(const Value&) override { return false; }

 private:
  CompactWriter& out_;
};

}  // namespace

Status ReadEvents(std::string_view text, EventHandler& handler) {
  if (Status checked = internal::CheckText(text); !checked.ok()) return checked;
  if (const std::size_t control = internal::FirstUncaughtControl(text);
      control != std::string_view::npos) {
    return Status::InvalidArgument(
        internal::ErrorAt(control, "Invalid escape character in string."));
  }
  // In-situ parsing rewrites the bytes it reads: a private copy, padded.
  std::string buffer;
  buffer.reserve(text.size() + internal::kPadding);
  buffer.append(text);
  buffer.append(internal::kPadding, '\0');
  const std::size_t size = text.size();
  Adapter adapter(handler, text.find("\\u") != std::string_view::npos);
  rapidjson::InsituStringStream stream(buffer.data());
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<internal::kParseFlags>(stream, adapter);
  if (result.IsError()) {
    if (!adapter.failure().ok()) return adapter.failure();
    if (result.Code() == rapidjson::kParseErrorTermination)
      return Status::InvalidArgument("the handler stopped the reading");
    return Status::InvalidArgument(
        internal::ErrorAt(result.Offset(), rapidjson::GetParseError_En(result.Code())));
  }
  // RapidJSON stops at a NUL byte as if the text ended there.
  if (stream.Tell() != size) {
    return Status::InvalidArgument(
        internal::ErrorAt(stream.Tell(), "unexpected data after the value"));
  }
  return Status();
}

Status CopyDocument(std::string_view text, CompactWriter& out) {
  const CompactWriter::Mark start = out.mark();
  RootCopy copy(out);
  Status status = ReadEvents(text, copy);
  if (!status.ok()) out.Rewind(start);
  return status;
}

}  // namespace studio::json
