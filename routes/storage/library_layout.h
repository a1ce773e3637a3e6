// The asset library on disk: every fixed name, stored-form width and nesting
// budget of its documents, in one place.
//
//   static/assets.json                        the catalogue
//   static/assets/<file>                      uploaded images
//   <static folder>/assets/packs/<id>/        one folder per pack
//   <static folder>/assets/packs/<id>/package.json   its manifest
//   manual/*.md                               help documents
//   config.json                               the front end's configuration
//   static/.studio.lock, <pack folder>/.studio.lock   lock files
//   <folder>/.studio.journal                  a multi-file write in progress
//   <static folder>/.trash/<entry id>/        replaced and removed files
//
// The catalogue, uploads and pack listing are found below the working
// directory's `static`; pack saves and loads below the application static
// folder; help and configuration below the working directory.

#ifndef STUDIO_ROUTES_STORAGE_LIBRARY_LAYOUT_H_
#define STUDIO_ROUTES_STORAGE_LIBRARY_LAYOUT_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace studio::storage {

namespace fs = std::filesystem;

inline constexpr char kStaticFolderName[] = "static";
inline constexpr char kCatalogueName[] = "assets.json";
inline constexpr char kAssetFolderName[] = "assets";
inline constexpr char kPacksFolderName[] = "packs";
inline constexpr char kManifestName[] = "package.json";
inline constexpr char kManualFolderName[] = "manual";
inline constexpr char kConfigName[] = "config.json";
// The lock file of a folder whose documents are written under a lock (the
// static folder for the catalogue, each pack folder): a dot-name, so that
// it is never listed, served or taken for a document. Created on first use,
// never removed.
inline constexpr char kLockFileName[] = ".studio.lock";
// The journal of a write of several files in a folder (journal.h), there
// only while such a write is under way or after one was cut short.
inline constexpr char kJournalName[] = ".studio.journal";
// The library's trash below a static folder (trash.h): a dot-name, never
// served or listed.
inline constexpr char kTrashFolderName[] = ".trash";

// Help documents are the manual's entries with this suffix; the guide is
// listed first.
inline constexpr std::string_view kHelpSuffix = ".md";
inline constexpr std::string_view kGuideName = "guide.md";

// Indent widths of the stored form.
inline constexpr int kCatalogueIndent = 2;
inline constexpr int kManifestIndent = 4;

// The version every saved manifest records.
inline constexpr char kPackVersion[] = "1.0.0";

// Nesting budgets: the levels a document adds above what a client sent.
// A catalogue record lies in the document object and its "assets" array; a
// manifest entry's members in the manifest, its "assets" and the entry.
inline constexpr int kRecordDepthInCatalogue = 2;
inline constexpr int kEntryMemberDepthInManifest = 3;

// The working directory's static folder, relative, so that the file system
// resolves it at each operation; the root of the catalogue and uploads.
inline fs::path StaticRoot() { return fs::path(kStaticFolderName); }
inline fs::path CataloguePath() { return StaticRoot() / kCatalogueName; }
inline fs::path StaticAssetFolder() { return StaticRoot() / kAssetFolderName; }

// The packs folder below a static folder.
inline fs::path PacksFolder(const fs::path& static_root) {
  return static_root / kAssetFolderName / kPacksFolderName;
}

// Help and configuration below a working directory.
inline fs::path ManualFolder(const fs::path& cwd) { return cwd / kManualFolderName; }
inline fs::path ConfigPath(const fs::path& cwd) { return cwd / kConfigName; }

// The view path of a pack's image, as the listing answers it: relative to
// the static asset folder.
inline std::string PackViewPrefix(std::string_view folder_name) {
  std::string prefix(kPacksFolderName);
  prefix += '/';
  prefix += folder_name;
  prefix += '/';
  return prefix;
}

}  // namespace studio::storage

#endif  // STUDIO_ROUTES_STORAGE_LIBRARY_LAYOUT_H_
