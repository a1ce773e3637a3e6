// Pack files: a pack's manifest and images in one zip archive, written for
// an export and read back, every entry checked, for an import.

#ifndef STUDIO_ROUTES_PACK_ARCHIVE_H_
#define STUDIO_ROUTES_PACK_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "studio/status.h"

namespace studio_service {

// What an archive may hold at most, so that an upload of a few bytes cannot
// fill the disk or the memory: entries, bytes unpacked in all, and the
// ratio of an entry's unpacked to its packed size (a "zip bomb" packs
// gigabytes of zeros into kilobytes).
inline constexpr std::size_t kMaxArchiveEntries = 10'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxCompressionRatio = 100;

struct ArchiveFile {
  std::string name;  // UTF-8, "/" between folder names
  std::string bytes;
  // When not empty, the entry holds this file's bytes instead of `bytes`,
  // read piece by piece while the archive is written.
  std::filesystem::path from = {};
};

// A zip of `files`, in their order, written to a new file at `path`:
// images that are compressed already are stored as they are, the rest
// deflated, except where deflating packs tighter than kMaxCompressionRatio,
// so that every archive written here reads back through ReadArchive. A
// piece of one entry is held at a time, whatever the archive's size. On
// failure nothing is left at `path`.
studio::Status WriteArchiveFile(const std::vector<ArchiveFile>& files,
                                const std::filesystem::path& path);

// The files of the zip `archive`, its folders left out. When every entry
// lies in one top folder, names are given without it. Refused with
// kInvalidArgument, saying which entry and why, before anything is
// inflated where the central directory tells: a name with a ".." part, an
// empty or "." part, a backslash or a colon, or one that starts with "/"
// (absolute or of a drive); a link, a device or another special file; a
// name that is not UTF-8, or that clashes with another in any case; an
// entry that is encrypted or compressed otherwise than deflated or stored;
// more than kMaxArchiveEntries entries, more than kMaxUnpackedBytes in all,
// an entry packed tighter than kMaxCompressionRatio. An entry that inflates
// to another size than the directory says, or whose checksum fails, is
// refused too; so is anything that is no zip at all.
studio::Result<std::vector<ArchiveFile>> ReadArchive(std::string_view archive);

}  // namespace studio_service

#endif  // STUDIO_ROUTES_PACK_ARCHIVE_H_
