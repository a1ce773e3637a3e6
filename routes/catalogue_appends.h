// Registrations appended to the catalogue in batches (group commit): those
// that wait for the catalogue at the same time in one process are applied
// by one of them with one read and one write, each record decided as if it
// came alone.

#ifndef STUDIO_ROUTES_CATALOGUE_APPENDS_H_
#define STUDIO_ROUTES_CATALOGUE_APPENDS_H_

#include <chrono>
#include <cstddef>

#include "studio/json/value.h"
#include "studio/request.h"
#include "studio/status.h"

namespace studio_service {

// The bounds of one batch: so many records, or so many bytes of them in
// compact text (a larger record still goes, alone).
inline constexpr std::size_t kMaxBatchRecords = 256;
inline constexpr std::size_t kMaxBatchBytes = 8 << 20;
// How long the first in line, holding the lock, waits for as many
// registrations as the last batch had (see CommitQueue::Take).
inline constexpr std::chrono::microseconds kBatchLinger{2000};

// Appends `new_asset`, a record the catalogue can hold, to the catalogue of
// the working directory's static folder unless a stored record carries its
// id, with the other registrations that `app`'s queue holds at the time.
// OK once the record is on disk; kAlreadyExists ("Asset ID already exists")
// when the id is taken, by a stored record or by one ahead of it in its
// batch; kUnavailable when the catalogue's lock was not had within the
// lock timeout; else the failure to read or write the catalogue, the one
// it would have had alone.
studio::Status AppendRecord(const studio::Application& app, const studio::json::Value& new_asset);

}  // namespace studio_service

#endif  // STUDIO_ROUTES_CATALOGUE_APPENDS_H_
