// Tokenizer (tokenizer.h) reads; Adapter applies the rest of the reading
// rules of Parse, checks member names for repeats, and hands values to the
// caller's handler or copies or passes over whole values itself, so that
// copied text costs no call into the handler.

#include "studio/json/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "studio/json/reader.h"
#include "text_input.h"
#include "text_output.h"
#include "tokenizer.h"

namespace studio::json {
namespace {

// Copies `n` bytes; most names and texts are short, and a call of memcpy
// costs more than they do: up to 16 bytes go in two overlapping moves.
inline void CopyShort(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

// A quoted text copied as it is.
void AppendQuoted(std::string_view text, internal::Sink* out) {
  char* at = out->Grow(text.size() + 2);
  at[0] = '"';
  CopyShort(at + 1, text.data(), text.size());
  at[text.size() + 1] = '"';
}

}  // namespace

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

void CompactWriter::PlainKey(std::string_view name) {
  Separate();
  AppendQuoted(name, sink_.get());
  sink_->push_back(':');
  comma_ = false;
}

void CompactWriter::PlainString(std::string_view text) {
  Separate();
  AppendQuoted(text, sink_.get());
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

std::string CompactWriter::TakeText() { return sink_->Take(); }

StoredWriter::StoredWriter(std::string* out, int indent, LineEnd line_end)
    : sink_(std::make_unique<internal::Sink>(out)), indent_(indent), line_end_(line_end) {}

StoredWriter::~StoredWriter() = default;

void StoredWriter::Reserve(std::size_t bytes) {
  const std::size_t size = sink_->size();
  sink_->Grow(bytes);
  sink_->truncate(size);
}

void StoredWriter::NewLine() {
  sink_->append(line_end_ == LineEnd::kCrLf ? "\r\n" : "\n");
  sink_->append(static_cast<std::size_t>(depth_) * static_cast<std::size_t>(indent_), ' ');
}

void StoredWriter::Separate() {
  switch (before_) {
    case Before::kNothing:
      return;
    case Before::kNext:
      sink_->push_back(',');
      [[fallthrough]];
    case Before::kFirst:
      NewLine();
  }
}

void StoredWriter::StartObject() {
  Separate();
  sink_->push_back('{');
  ++depth_;
  before_ = Before::kFirst;
}

void StoredWriter::StartArray() {
  Separate();
  sink_->push_back('[');
  ++depth_;
  before_ = Before::kFirst;
}

// An empty container stays on the line it opened on.
void StoredWriter::Close(char bracket) {
  --depth_;
  if (before_ != Before::kFirst) NewLine();
  sink_->push_back(bracket);
  before_ = Before::kNext;
}

void StoredWriter::EndObject() { Close('}'); }

void StoredWriter::EndArray() { Close(']'); }

void StoredWriter::Key(std::string_view name) {
  Separate();
  internal::AppendString(name, sink_.get());
  sink_->append(": ");
  before_ = Before::kNothing;
}

void StoredWriter::PlainKey(std::string_view name) {
  Separate();
  AppendQuoted(name, sink_.get());
  sink_->append(": ");
  before_ = Before::kNothing;
}

void StoredWriter::String(std::string_view text) {
  Separate();
  internal::AppendString(text, sink_.get());
  before_ = Before::kNext;
}

void StoredWriter::PlainString(std::string_view text) {
  Separate();
  AppendQuoted(text, sink_.get());
  before_ = Before::kNext;
}

void StoredWriter::Write(const Value& value) {
  Separate();
  internal::AppendStored(value, indent_, line_end_, depth_, sink_.get());
  before_ = Before::kNext;
}

namespace {

using Take = EventHandler::Take;

// A cheap hash of a member name from its length and its first and last
// eight bytes, whose top bits pick a slot (the top bits of a product
// depend on every bit of its factors): names that differ there seldom
// meet, and a meeting costs one comparison.
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  const std::size_t n = std::min<std::size_t>(name.size(), 8);
  std::memcpy(&head, name.data(), n);
  std::memcpy(&tail, name.data() + name.size() - n, n);
  return ((head * 0x9E3779B97F4A7C15ULL) ^ tail ^ name.size()) * 0xFF51AFD7ED558CCDULL;
}

// Whether a name repeats among `count` names: few are compared pair by
// pair, more go into an open-addressing table of the stack, and very many
// are sorted.
bool HasRepeat(const std::string_view* names, std::size_t count) {
  if (count <= 8) {
    for (std::size_t a = 0; a < count; ++a) {
      for (std::size_t b = a + 1; b < count; ++b) {
        if (names[a] == names[b]) return true;
      }
    }
    return false;
  }
  constexpr std::size_t kSlots = 1024;
  if (count <= kSlots / 2) {
    std::uint16_t slots[kSlots];  // 1 + index of the name held, 0 for none
    int bits = 4;
    while ((std::size_t{1} << bits) < 2 * count) ++bits;
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    std::memset(slots, 0, (mask + 1) * sizeof(slots[0]));
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t at = NameHash(names[i]) >> (64 - bits);; at = (at + 1) & mask) {
        if (slots[at] == 0) {
          slots[at] = static_cast<std::uint16_t>(i + 1);
          break;
        }
        if (names[slots[at] - 1] == names[i]) return true;
      }
    }
    return false;
  }
  std::vector<std::string_view> sorted(names, names + count);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

}  // namespace

// Tokenizer's handler: applies the reading rules the tokenizer leaves to
// it (the nesting limit, numbers as Parse reads them, repeated names) and
// hands values to the caller's handler, or copies or passes over whole
// values itself.
namespace internal {
class StreamAdapter;
}  // namespace internal

class internal::StreamAdapter {
 public:
  explicit StreamAdapter(EventHandler& handler) : handler_(handler) {
    // Room for the names of typical documents, grown only past them.
    names_.reserve(64);
    name_starts_.reserve(16);
  }

  // Why the reading stopped, when it stopped for a reason of its own.
  const Status& failure() const { return failure_; }

  bool Null() { return Scalar(Value()); }
  bool Bool(bool b) { return Scalar(Value(b)); }

  bool Number(std::string_view token) {
    Value number;
    std::string error;
    if (!internal::NumberFromText(token, &number, &error))
      return Fail(Status::InvalidArgument(error));
    return Scalar(number);
  }

  bool String(std::string_view text, bool plain) {
    return Leaf(
        [&] {
          if (plain) {
            target_->PlainString(text);
          } else {
            target_->String(text);
          }
        },
        [&] { return handler_.String(text, plain); });
  }

  bool Key(std::string_view name, bool plain) {
    switch (mode_) {
      case Mode::kCopy:
        names_.push_back(name);
        if (plain) {
          target_->PlainKey(name);
        } else {
          target_->Key(name);
        }
        return true;
      case Mode::kSkip:
        return true;
      case Mode::kEvents:
        names_.push_back(name);
        return handler_.Key(name, plain);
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

  bool EndObject() {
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

  bool EndArray() {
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
    const std::size_t start = name_starts_.back();
    const bool repeated = HasRepeat(names_.data() + start, names_.size() - start);
    names_.resize(start);
    name_starts_.pop_back();
    if (repeated) return Fail(Status::AlreadyExists("a member name repeats in one object"));
    return true;
  }

  EventHandler& handler_;
  Mode mode_ = Mode::kEvents;
  CompactWriter* target_ = nullptr;         // kCopy: where the value goes
  int mode_depth_ = 0;                      // containers open since the copy or skip began
  int depth_ = 0;                           // containers open in all
  std::vector<std::string_view> names_;     // names of the open objects that are checked
  std::vector<std::uint32_t> name_starts_;  // where each one's names begin in names_
  Status failure_;
};

namespace {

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
  bool Key(std::string_view, bool) override { return false; }
  bool EndObject() override { return false; }
  bool StartArray() override { return false; }
  bool EndArray() override { return false; }
  bool String(std::string_view, bool) override { return false; }
  bool Scalar(const Value&) override { return false; }

 private:
  CompactWriter& out_;
};

}  // namespace

Status ReadEvents(std::string_view text, EventHandler& handler) {
  if (Status checked = internal::CheckText(text); !checked.ok()) return checked;
  internal::StreamAdapter adapter(handler);
  Status read = internal::Tokenizer<internal::StreamAdapter>(text, adapter).Run();
  if (!read.ok() && !adapter.failure().ok()) return adapter.failure();
  return read;
}

Status CopyDocument(std::string_view text, CompactWriter& out) {
  const CompactWriter::Mark start = out.mark();
  RootCopy copy(out);
  Status status = ReadEvents(text, copy);
  if (!status.ok()) out.Rewind(start);
  return status;
}

}  // namespace studio::json
