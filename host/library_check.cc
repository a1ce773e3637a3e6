/*
 * Looks at the library root's `static` folder and the application's static folder and turns what
 * it finds into text. Both public functions classify a folder through Check and word the result
 * with Describe, so the readiness answer and the start-up warnings agree on what counts as usable.
 * Nothing is cached: each call asks the file system again, so a repaired folder shows at the next
 * call.
 */
#include "host/library_check.h"

#include <filesystem>
#include <system_error>

#include "host/platform.h"

namespace studio_host {
namespace {

namespace fs = std::filesystem;

enum class FolderState { kUsable, kMissing, kNotAFolder, kNotWritable };

// The tests go from existence to kind to write access, so the state names the first thing wrong.
// The error code overload keeps a failed lookup from throwing.
FolderState Check(const std::string& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(platform::PathFromUtf8(folder), ec);
  if (!fs::exists(status)) return FolderState::kMissing;
  if (!fs::is_directory(status)) return FolderState::kNotAFolder;
  return platform::CanWrite(folder) ? FolderState::kUsable : FolderState::kNotWritable;
}

const char* Describe(FolderState state) {
  switch (state) {
    case FolderState::kMissing:
      return "does not exist";
    case FolderState::kNotAFolder:
      return "is not a folder";
    case FolderState::kNotWritable:
      return "is not writable";
    case FolderState::kUsable:
      break;
  }
  return "is usable";
}

std::string LibraryStatic(const std::string& working_dir) {
  return platform::PathToUtf8(platform::PathFromUtf8(working_dir) / "static");
}

// equivalent() sees through links but needs folders that exist. Otherwise the normalized spellings
// are compared, so lib/./static and lib/static match even before either is made.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(platform::PathFromUtf8(a), platform::PathFromUtf8(b), ec)) return true;
  return platform::PathFromUtf8(a).lexically_normal() ==
         platform::PathFromUtf8(b).lexically_normal();
}

}  // namespace

std::string NotReadyReason(const std::string& working_dir, const std::string& static_folder) {
  const std::string library_static = LibraryStatic(working_dir);
  // Stops at the first unusable folder, the library's own before the other. When both are the same
  // folder it is merely checked twice.
  for (const std::string& folder : {library_static, static_folder}) {
    const FolderState state = Check(folder);
    if (state != FolderState::kUsable) return "static folder " + folder + " " + Describe(state);
  }
  return "";
}

std::vector<std::string> StartupWarnings(const std::string& working_dir,
                                         const std::string& static_folder) {
  std::vector<std::string> warnings;
  const std::string library_static = LibraryStatic(working_dir);
  const bool separate = !SameFolder(library_static, static_folder);
  const FolderState library_state = Check(library_static);
  if (library_state != FolderState::kUsable) {
    std::string what = library_state == FolderState::kMissing
                           ? "; the listing is empty, registrations and uploads answer 500 until "
                             "it exists"
                           : "; registrations and uploads answer 500 until it is a writable folder";
    // The note is left out when the folders differ, since packs are then saved in the other one
    // and do not create this one.
    if (!separate && library_state == FolderState::kMissing) what += " (a pack save creates it)";
    warnings.push_back("the library's static folder " + library_static + " " +
                       Describe(library_state) + what + "; /readyz answers 503 until then");
  }
  if (separate) {
    const FolderState state = Check(static_folder);
    if (state != FolderState::kUsable) {
      warnings.push_back("the static folder " + static_folder + " " + Describe(state) +
                         (state == FolderState::kMissing
                              ? "; a pack save creates it, packs load as not found until then"
                              : "; pack saves answer 500 until it is a writable folder") +
                         "; /readyz answers 503 until then");
    }
    // Added for a separate folder even when it is usable, so one start can bring three warnings:
    // library folder missing, other folder missing, packs not listed.
    warnings.push_back("the static folder " + static_folder +
                       " is not the library's static folder " + library_static +
                       ": packs saved there can be loaded but are not listed by GET /assets");
  }
  return warnings;
}

}  // namespace studio_host
