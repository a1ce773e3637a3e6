/*
 * Loads, copies and stores JSON files, putting the file's path into parse failures. Loading parses
 * the text into a tree; copying first streams the text straight to the writer and builds a tree
 * only when that fails. A registration takes the folder's lock before it reads the catalogue and
 * keeps it through the rewrite.
 */
#include "routes/storage/documents.h"

#include <string>

#include "routes/storage/files.h"
#include "routes/storage/journal.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"

namespace studio::storage {

bool IsSingleComponent(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; taken as a plain literal, the text
  // would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         IsUsableName(name);
}

Status NotA(const fs::path& path, std::string_view what, std::string_view kind) {
  std::string reason(what);
  reason += " is not ";
  reason += kind;
  return Status::InvalidArgument(PathError(path, reason));
}

Result<json::Value> ReadDocument(const fs::path& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.status();
  return ParseDocument(path, *text);
}

Result<json::Value> ParseDocument(const fs::path& path, std::string_view text) {
  Result<json::Value> value = json::Parse(text);
  // Keeps the parser's status code, so callers can still test it; only the message changes.
  if (!value.ok()) return Status(value.code(), PathError(path, value.message()));
  return value;
}

Status CopyDocument(const fs::path& path, json::CompactWriter& out) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.status();
  return CopyDocumentText(path, *text, out);
}

Status CopyDocumentText(const fs::path& path, std::string_view text, json::CompactWriter& out) {
  // The fallback writes the whole value to the same `out`, so it relies on a failed stream having
  // left nothing there.
  if (json::CopyDocument(text, out).ok()) return Status();
  // What a stream cannot settle (a repeated name) and every failure's
  // message are the tree's to decide.
  Result<json::Value> value = ParseDocument(path, text);
  if (!value.ok()) return value.status();
  out.Write(*value);
  return Status();
}

Status WriteDocument(const fs::path& path, const json::Value& value, int indent) {
  return WriteFileAtomic(path, json::WriteStored(value, indent, kDocumentLineEnd));
}

Result<DirectoryLock> LockCatalogue(const fs::path& catalogue_path,
                                    std::chrono::milliseconds timeout,
                                    std::chrono::steady_clock::time_point since) {
  const fs::path folder = catalogue_path.parent_path();
  Result<DirectoryLock> lock = DirectoryLock::Acquire(folder, timeout, since);
  if (!lock.ok()) return lock;
  // Runs only once the lock is held, so two holders cannot recover the same journal at once; on
  // failure the return destroys `lock`, which releases it.
  if (Status recovered = Recover(folder, folder); !recovered.ok()) return recovered;
  return lock;
}

}  // namespace studio::storage
