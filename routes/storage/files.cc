// The file operations that std::filesystem serves alike on every platform.

#include "routes/storage/files.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "routes/storage/library_layout.h"
#include "routes/storage/temp_names.h"

namespace studio::storage {

fs::path PathFromUtf8(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string PathError(const fs::path& path, std::string_view reason) {
  std::string message = PathToUtf8(path);
  message += ": ";
  message += reason;
  return message;
}

bool IsReservedName(std::string_view name) {
  return LooksLikeTempName(name) || name == kLockFileName || name == kJournalName;
}

Status CheckNotReserved(const fs::path& path) {
  const std::string name = PathToUtf8(path.filename());
  if (LooksLikeTempName(name)) return Status::InvalidArgument(PathError(path, kReservedNameError));
  if (name == kLockFileName || name == kJournalName)
    return Status::InvalidArgument(PathError(path, kReservedLockNameError));
  return Status();
}

namespace {

// Resolves `path` and `root` in full; `path` must lie below `root`.
Result<fs::path> ResolveInFull(const fs::path& root, const fs::path& path, const fs::path& named) {
  Result<fs::path> resolved_root = ResolveExisting(root);
  if (!resolved_root.ok()) return resolved_root.status();
  Result<fs::path> resolved = ResolveExisting(path);
  if (!resolved.ok()) return resolved.status();
  if (!IsBeneath(*resolved_root, *resolved))
    return Status::OutsideRoot(PathError(named, kOutsideRoot));
  // A relative path stays relative where it can, so that messages name it
  // as the caller did rather than by the server's own folders.
  if (path.is_relative()) {
    Result<fs::path> cwd = ResolveExisting(".");
    if (cwd.ok() && IsBeneath(*cwd, *resolved)) {
      fs::path relative = resolved->lexically_relative(*cwd);
      // Names that match only without case have no lexical relative form.
      if (!relative.empty() && *relative.begin() != "..") return relative;
    }
  }
  return std::move(*resolved);
}

// ResolveInFull; with `typed`, and what is at the resolved path.
Result<Located> LocateInFull(const fs::path& root, const fs::path& path, bool typed) {
  Result<fs::path> resolved = ResolveInFull(root, path, path);
  if (!resolved.ok()) return resolved.status();
  std::error_code ec;
  const fs::file_type type = typed ? fs::status(*resolved, ec).type() : fs::file_type::none;
  return Located{std::move(*resolved), type};
}

// True for a relative path of plain names, none of them "." or "..".
bool IsPlainDescent(const fs::path& relative) {
  if (relative.empty() || !relative.is_relative()) return false;
  for (const fs::path& part : relative) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// The entry `name` of `resolved_dir` (see ResolveEntry); an entry that is
// no link has its type from the one look taken.
Result<Located> Step(const fs::path& root, const fs::path& resolved_dir, const fs::path& name,
                     bool typed) {
  fs::path entry = resolved_dir / name;
  if (name.has_filename() && name == name.filename() && name != "..") {
    if (const std::optional<fs::file_type> type = PlainEntryType(entry))
      return Located{std::move(entry), *type};
  }
  return LocateInFull(root, entry, typed);
}

// `path` below `root` (see ResolveBeneath). A path named below the root is
// walked one entry at a time from it: an entry that is no link costs one
// look, and only links are resolved.
Result<Located> Walk(const fs::path& root, const fs::path& path, bool typed) {
  const fs::path relative = path.lexically_relative(root);
  if (!IsPlainDescent(relative)) return LocateInFull(root, path, typed);
  // Entries below the working directory's root are named without "./".
  Located located{root == WorkingDirectoryRoot() ? fs::path() : root, fs::file_type::directory};
  for (const fs::path& name : relative) {
    Result<Located> step = Step(root, located.path, name, typed);
    if (!step.ok()) {
      if (step.code() == StatusCode::kOutsideRoot)
        return Status::OutsideRoot(PathError(path, kOutsideRoot));
      return step;
    }
    located = std::move(*step);
  }
  return located;
}

}  // namespace

fs::path RelativeToWorkingDirectory(const fs::path& path) {
  if (!path.is_absolute()) return path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return path;
  const fs::path relative = path.lexically_relative(cwd);
  if (relative.empty() || *relative.begin() == "..") return path;
  return relative == "." ? WorkingDirectoryRoot() : relative;
}

Result<fs::path> ResolveBeneath(const fs::path& root, const fs::path& path) {
  Result<Located> located = Walk(root, path, /*typed=*/false);
  if (!located.ok()) return located.status();
  return std::move(located->path);
}

Result<fs::path> ResolveEntry(const fs::path& root, const fs::path& resolved_dir,
                              const fs::path& name) {
  Result<Located> located = Step(root, resolved_dir, name, /*typed=*/false);
  if (!located.ok()) return located.status();
  return std::move(located->path);
}

Result<Located> LocateBeneath(const fs::path& root, const fs::path& path) {
  return Walk(root, path, /*typed=*/true);
}

Result<Located> LocateEntry(const fs::path& root, const fs::path& resolved_dir,
                            const fs::path& name) {
  return Step(root, resolved_dir, name, /*typed=*/true);
}

Result<std::optional<FileText>> ReadFileBeneath(const fs::path& root, const fs::path& path,
                                                const std::optional<FileVersion>& known) {
  Result<std::optional<VersionedText>> quick = ReadVersionWithoutLinks(path, known);
  if (!quick.ok()) return std::optional<FileText>();  // nothing there
  if (*quick) {
    return std::optional<FileText>(
        FileText{path, std::move((*quick)->bytes), (*quick)->version, (*quick)->unchanged});
  }
  Result<Located> located = LocateBeneath(root, path);
  if (!located.ok()) return located.status();
  if (!located->present()) return std::optional<FileText>();
  Result<std::string> bytes = ReadFile(located->path);
  if (!bytes.ok()) return bytes.status();
  return std::optional<FileText>(
      FileText{std::move(located->path), std::move(*bytes), std::nullopt, false});
}

Result<std::optional<FolderNames>> ListDirectoryBeneath(const fs::path& root, const fs::path& path,
                                                        const std::optional<FileVersion>& known) {
  Result<std::optional<VersionedNames>> quick = ListVersionWithoutLinks(path, known);
  if (!quick.ok()) return std::optional<FolderNames>();  // nothing there
  if (*quick) {
    return std::optional<FolderNames>(
        FolderNames{std::move((*quick)->names), (*quick)->version, (*quick)->unchanged});
  }
  Result<Located> located = LocateBeneath(root, path);
  if (!located.ok()) return located.status();
  if (!located->present()) return std::optional<FolderNames>();
  Result<std::vector<std::string>> names = ListDirectory(located->path);
  if (!names.ok()) return names.status();
  return std::optional<FolderNames>(FolderNames{std::move(*names), std::nullopt, false});
}

bool FileHolds(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != bytes.size() || ec) return false;
  Result<std::string> there = ReadFile(path);
  return there.ok() && *there == bytes;
}

Status CreateDirectories(const fs::path& path) { return CreateDirectories(path, nullptr); }

Status CreateDirectories(const fs::path& path, std::vector<fs::path>* created) {
  // The folders that are missing, outermost first.
  std::vector<fs::path> missing;
  for (fs::path at = path; !at.empty() && !IsDirectory(at); at = at.parent_path()) {
    missing.insert(missing.begin(), at);
    if (!at.has_relative_path() || at.parent_path() == at) break;
  }
  for (const fs::path& folder : missing) {
    // When two hosts make one folder at once on a distributed file system,
    // the loser's mkdir can fail with EEXIST a moment before the winner's
    // folder can be looked up; look again a little later.
    std::error_code ec;
    for (int attempt = 0; attempt < kRacedCreateAttempts; ++attempt) {
      ec.clear();
      if (fs::create_directory(folder, ec) && created != nullptr) created->push_back(folder);
      if (ec != std::errc::file_exists || IsDirectory(folder)) break;
      std::this_thread::sleep_for(kRacedCreatePause);
    }
    if (ec && !IsDirectory(folder)) return Status::IoError(PathError(path, ec.message()));
  }
  if (!IsDirectory(path)) return Status::IoError(PathError(path, "Not a directory"));
  return Status();
}

}  // namespace studio::storage
