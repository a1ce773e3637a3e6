#include "routes/catalogue_appends.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "routes/catalogue_stream.h"
#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "routes/storage/lock_wait.h"
#include "studio/json/stream.h"
#include "studio/json/writer.h"

namespace studio_service {
namespace {

namespace fs = std::filesystem;
namespace json = studio::json;
namespace storage = studio::storage;
using studio::CommitQueue;
using studio::Result;
using studio::Status;
using studio::json::Array;
using studio::json::Object;
using studio::json::Value;

// A registration in the queue: its record, and its answer once decided.
struct Pending : CommitQueue::Entry {
  Pending(const Value& new_asset, std::size_t compact_bytes,
          CommitQueue::Clock::time_point deadline)
      : Entry(compact_bytes, deadline), record(new_asset), bytes_(compact_bytes) {}

  std::size_t bytes() const { return bytes_; }

  const Value& record;
  Status answer;

 private:
  std::size_t bytes_;
};

// Every entry of the registrations' queue is a Pending.
std::vector<Pending*> Registrations(const std::vector<CommitQueue::Entry*>& batch) {
  std::vector<Pending*> pending;
  pending.reserve(batch.size());
  for (CommitQueue::Entry* entry : batch) pending.push_back(static_cast<Pending*>(entry));
  return pending;
}

void AnswerAll(const std::vector<Pending*>& batch, const Status& answer) {
  for (Pending* p : batch) p->answer = answer;
}

const Value& IdOf(const Pending* p) { return *p->record.find("id"); }

// Decides the records of a batch in order, as a registration alone would
// against the stored records with those accepted before it appended. The
// stored records are shown one by one: the walk ends at the first that is
// no object or has no "id" (that failure) or at an equal id
// (kAlreadyExists); a record that passes them all is taken unless one
// accepted before it in the batch has its id. Text ids are looked up by
// their text, as a text equals no other kind of value; the others are
// compared one by one.
class BatchDecision {
 public:
  explicit BatchDecision(const std::vector<Pending*>& batch)
      : batch_(batch), answers_(batch.size()), decided_(batch.size(), false) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Value& id = IdOf(batch[i]);
      if (id.is_string()) {
        by_text_.emplace(id.as_string(), i);
      } else {
        other_kinds_.push_back(i);
      }
    }
  }

  // Whether a record is still undecided, so that the walk goes on.
  bool open() const { return undecided_ > 0; }

  // A stored record with the text id `id`, or with the id `id`.
  void StoredText(std::string_view id) {
    const auto [first, last] = by_text_.equal_range(id);
    for (auto it = first; it != last; ++it) Decide(it->second, Taken());
  }
  void Stored(const Value& id) {
    if (id.is_string()) return StoredText(id.as_string());
    for (std::size_t i : other_kinds_) {
      if (id == IdOf(batch_[i])) Decide(i, Taken());
    }
  }
  // A stored record that ends the walk with `failure`.
  void Damaged(const Status& failure) {
    for (std::size_t i = 0; i < batch_.size(); ++i) Decide(i, failure);
  }

  // After the last stored record: each record's answer, OK for those to
  // append.
  std::vector<Status> Finish() {
    std::unordered_set<std::string_view> accepted_text;
    std::vector<const Value*> accepted_other;
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      if (decided_[i]) continue;
      const Value& id = IdOf(batch_[i]);
      bool free = true;
      if (id.is_string()) {
        free = accepted_text.insert(id.as_string()).second;
      } else {
        for (const Value* other : accepted_other) free = free && !(*other == id);
        if (free) accepted_other.push_back(&id);
      }
      if (!free) answers_[i] = Taken();
    }
    return std::move(answers_);
  }

 private:
  static Status Taken() { return Status::AlreadyExists("Asset ID already exists"); }

  void Decide(std::size_t i, const Status& answer) {
    if (decided_[i]) return;
    decided_[i] = true;
    answers_[i] = answer;
    --undecided_;
  }

  const std::vector<Pending*>& batch_;
  std::vector<Status> answers_;
  std::vector<bool> decided_;
  std::size_t undecided_ = batch_.size();
  std::unordered_multimap<std::string_view, std::size_t> by_text_;
  std::vector<std::size_t> other_kinds_;
};

// What a batch comes to: the catalogue's new text, unless no record is
// taken, and each record's answer.
struct Outcome {
  std::optional<std::string> text;
  std::vector<Status> answers;
};

// The tree path, which states the rules: the catalogue `text` read from
// `path` (nullopt: there is none) parsed whole, the batch decided, the
// taken records appended and the document written in the stored form.
Outcome ApplyToTree(const fs::path& path, const std::optional<std::string>& text,
                    const std::vector<Pending*>& batch) {
  const auto failed = [&](const Status& failure) {
    return Outcome{std::nullopt, std::vector<Status>(batch.size(), failure)};
  };
  Object data;
  if (text) {
    Result<Value> stored = storage::ParseDocument(path, *text);
    if (!stored.ok()) return failed(stored.status());
    if (!stored->is_object()) return failed(storage::NotA(path, "the document", "an object"));
    data = std::move(stored->as_object());
  } else {
    data.append("assets", Array());
    data.append("categories", Array());
  }
  Value* assets = data.find("assets");
  if (assets == nullptr) {
    return failed(
        Status::InvalidArgument(storage::PathError(path, "the document has no \"assets\"")));
  }
  if (!assets->is_array()) return failed(storage::NotA(path, "\"assets\"", "an array"));

  Array& records = assets->as_array();
  BatchDecision decision(batch);
  for (const Value& record : records) {
    if (!decision.open()) break;
    if (!record.is_object()) {
      decision.Damaged(storage::NotA(path, "a stored asset record", "an object"));
      break;
    }
    const Value* id = record.find("id");
    if (id == nullptr) {
      decision.Damaged(
          Status::InvalidArgument(storage::PathError(path, "a stored asset record has no \"id\"")));
      break;
    }
    decision.Stored(*id);
  }
  Outcome outcome{std::nullopt, decision.Finish()};
  bool any = false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!outcome.answers[i].ok()) continue;
    records.push_back(batch[i]->record);
    any = true;
  }
  if (any) {
    outcome.text = json::WriteStored(Value(std::move(data)), storage::kCatalogueIndent,
                                     storage::kDocumentLineEnd);
  }
  return outcome;
}

// The stream path: the catalogue rewritten from its events, with the taken
// records appended to "assets", without a tree of the stored records. It
// stops, for the tree path to decide, where the walk stops (see
// WalkCatalogue) and wherever that path would fail: a stored record that is
// no object or has no "id".
class AppendRecords : public RecordVisitor {
 public:
  AppendRecords(const std::vector<Pending*>& batch, json::StoredWriter& out)
      : batch_(batch), out_(out), decision_(batch) {}

  // Each record's answer, once the walk went through.
  std::vector<Status> answers() { return std::move(answers_); }
  bool any_taken() const { return any_taken_; }

  Take Record(std::size_t, json::CompactWriter**) override { return Take::kWalk; }
  bool Other() override { return false; }
  bool IdText(std::string_view id) override {
    decision_.StoredText(id);
    return true;
  }
  bool Id(const Value& id) override {
    decision_.Stored(id);
    return true;
  }
  bool RecordEnd(bool has_id) override { return has_id; }
  void AfterLast(std::size_t) override {
    answers_ = decision_.Finish();
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      if (!answers_[i].ok()) continue;
      out_.Write(batch_[i]->record);
      any_taken_ = true;
    }
  }

 private:
  const std::vector<Pending*>& batch_;
  json::StoredWriter& out_;
  BatchDecision decision_;
  std::vector<Status> answers_;
  bool any_taken_ = false;
};

// The batch applied to the catalogue text: from its events where they
// allow, else from its tree.
Outcome ApplyToText(const fs::path& path, const std::optional<std::string>& text,
                    const std::vector<Pending*>& batch) {
  if (text) {
    std::string written;
    std::size_t added = 0;
    for (const Pending* p : batch) added += 2 * p->bytes() + 64;
    bool streamed = false;
    std::vector<Status> answers;
    bool any_taken = false;
    {
      json::StoredWriter out(&written, storage::kCatalogueIndent, storage::kDocumentLineEnd);
      out.Reserve(text->size() + added);
      AppendRecords rewrite(batch, out);
      streamed = WalkCatalogue(*text, rewrite, &out).ok();
      answers = rewrite.answers();
      any_taken = rewrite.any_taken();
    }
    if (streamed) {
      Outcome outcome{std::nullopt, std::move(answers)};
      if (any_taken) outcome.text = std::move(written);
      return outcome;
    }
  }
  return ApplyToTree(path, text, batch);
}

// Reads the catalogue at `path` once, decides every record of `batch` and
// writes the taken ones with one write and sync. A batch whose write
// fails is applied again one record at a time, so that each gets the answer
// it would have had alone.
void Apply(const fs::path& path, const std::vector<Pending*>& batch) {
  std::optional<std::string> text;
  if (storage::Exists(path)) {
    Result<std::string> read = storage::ReadFile(path);
    if (!read.ok()) return AnswerAll(batch, read.status());
    text = std::move(*read);
  }
  Outcome outcome = ApplyToText(path, text, batch);
  text.reset();
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->answer = std::move(outcome.answers[i]);
  if (!outcome.text) return;
  Status written = storage::WriteFileAtomic(path, *outcome.text);
  if (written.ok()) return;
  outcome.text.reset();
  if (batch.size() == 1) {
    batch.front()->answer = std::move(written);
    return;
  }
  for (Pending* p : batch) Apply(path, {p});
}

}  // namespace

Status AppendRecord(const studio::Application& app, const Value& new_asset) {
  Result<fs::path> resolved =
      storage::ResolveBeneath(storage::StaticRoot(), storage::CataloguePath());
  if (!resolved.ok()) return resolved.status();
  const fs::path& path = *resolved;
  const std::chrono::milliseconds timeout(app.lock_timeout_ms);
  const CommitQueue::Clock::time_point since = CommitQueue::Clock::now();
  CommitQueue& queue = app.registrations;

  Pending mine(new_asset, json::WriteCompact(new_asset).size(), since + timeout);
  switch (queue.Join(mine)) {
    case CommitQueue::Turn::kDone:
      return std::move(mine.answer);
    case CommitQueue::Turn::kTimedOut:
      return storage::LockTimedOut(path.parent_path(), timeout);
    case CommitQueue::Turn::kLead:
      break;
  }

  // The lock is let go before the batch wakes, so that the next leader
  // finds it free.
  std::vector<CommitQueue::Entry*> batch;
  {
    Result<storage::DirectoryLock> lock = storage::LockCatalogue(path, timeout, since);
    if (!lock.ok()) {
      mine.answer = std::move(lock).status();
      batch = queue.Take(1, 0);
    } else {
      batch = queue.Take(kMaxBatchRecords, kMaxBatchBytes, kBatchLinger);
      const std::vector<Pending*> registrations = Registrations(batch);
      try {
        Apply(path, registrations);
      } catch (const std::exception& e) {
        AnswerAll(registrations, Status::Internal(e.what()));
      }
    }
  }
  queue.Finish(batch);
  return std::move(mine.answer);
}

}  // namespace studio_service
