// Writes to one document that the handlers of one process make at the same
// time, applied in batches (group commit): the first writer in line leads,
// applies its own write and those queued behind it in one go, and hands
// each its answer, while the others wait for it. The host keeps the queue
// in Application; the entries are the handlers' own, on their stacks.
//
// All inline, so that host and module build the same code from this one
// definition (the contract's ABI tag makes them agree on its layout).

#ifndef STUDIO_COMMIT_QUEUE_H_
#define STUDIO_COMMIT_QUEUE_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace studio {

class CommitQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // One waiting write. A handler derives its own entry from this one, with
  // what it writes and where its answer goes.
  class Entry {
   public:
    // `bytes`: what the write adds, for the bound of a batch; `deadline`:
    // until when the writer waits for a batch to take it up.
    Entry(std::size_t bytes, Clock::time_point deadline) : bytes_(bytes), deadline_(deadline) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    Clock::time_point deadline() const { return deadline_; }

   private:
    friend class CommitQueue;

    const std::size_t bytes_;
    const Clock::time_point deadline_;
    bool taken_ = false;  // in a batch: it waits for its answer, however long
    bool done_ = false;   // its answer is given
    std::condition_variable woken_;
  };

  enum class Turn {
    kLead,      // first in line: take a batch, apply it, finish it
    kDone,      // another writer's batch applied it: its answer is given
    kTimedOut,  // its deadline passed before a batch took it up; it left the line
  };

  CommitQueue() = default;
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;

  // Queues `entry` and waits until it is first in line, until a batch led
  // by another has applied it, or until its deadline, whichever comes first
  // (a batch that took it up is waited for past the deadline: its write
  // may already be on the way to disk).
  Turn Join(Entry& entry) {
    std::unique_lock<std::mutex> hold(mutex_);
    line_.push_back(&entry);
    if (lingering_) line_.front()->woken_.notify_one();
    while (!entry.done_ && line_.front() != &entry) {
      if (entry.taken_) {
        entry.woken_.wait(hold);
        continue;
      }
      if (entry.woken_.wait_until(hold, entry.deadline_) == std::cv_status::timeout &&
          !entry.taken_ && !entry.done_ && line_.front() != &entry) {
        line_.erase(std::find(line_.begin(), line_.end(), &entry));
        return Turn::kTimedOut;
      }
    }
    return entry.done_ ? Turn::kDone : Turn::kLead;
  }

  // The writers in line, a batch being applied among them.
  std::size_t size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return line_.size();
  }

  // For the leader: the entries at the front of the line, its own first,
  // in their order, as many as fit in `max_entries` and `max_bytes` (its
  // own always does). From here on they wait for their answers. When fewer
  // wait than the last batch took, it waits up to `linger` for that many:
  // the writers of the last batch, answered, tend to come back at once,
  // and would otherwise make the next batch alone.
  std::vector<Entry*> Take(std::size_t max_entries, std::size_t max_bytes,
                           std::chrono::microseconds linger = std::chrono::microseconds(0)) {
    std::unique_lock<std::mutex> hold(mutex_);
    const std::size_t company = std::min(last_batch_, max_entries);
    if (line_.size() < company && linger.count() > 0) {
      lingering_ = true;
      line_.front()->woken_.wait_for(hold, linger, [&] { return line_.size() >= company; });
      lingering_ = false;
    }
    std::vector<Entry*> batch;
    std::size_t bytes = 0;
    for (Entry* entry : line_) {
      if (!batch.empty() && (batch.size() >= max_entries || bytes + entry->bytes_ > max_bytes))
        break;
      entry->taken_ = true;
      bytes += entry->bytes_;
      batch.push_back(entry);
    }
    last_batch_ = batch.size();
    return batch;
  }

  // For the leader, once every entry of `batch` (from Take) holds its
  // answer: they leave the line and wake, and the next in line leads. The
  // leader touches none of the others' entries after this.
  void Finish(const std::vector<Entry*>& batch) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Entry* entry : batch) {
      line_.pop_front();
      entry->done_ = true;
      entry->woken_.notify_one();
    }
    if (!line_.empty()) line_.front()->woken_.notify_one();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Entry*> line_;  // in the order they joined; the leader first
  std::size_t last_batch_ = 1;
  bool lingering_ = false;  // the leader waits for company in Take
};

}  // namespace studio

#endif  // STUDIO_COMMIT_QUEUE_H_
