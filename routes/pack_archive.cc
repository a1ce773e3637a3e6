/*
 * Writes a list of named files to a zip on disk, and reads a zip held in memory back into such a
 * list. Writing may take two passes: the first deflates, TooTight then reads the result back for
 * entries packed beyond the ratio that ReadArchive accepts, and the second stores those as they
 * are. Reading judges each entry by its directory record first (kind, name, method, sizes) and
 * inflates only once all have passed. A folder that all the names share is cut off last.
 */
#include "routes/pack_archive.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "routes/storage/files.h"
#include "routes/text/title_case.h"
#include "studio/json/utf8.h"

namespace studio_service {
namespace {

namespace storage = studio::storage;
using studio::Result;
using studio::Status;

// Discards rather than closes: zip_discard frees the archive without writing, so an early return
// from WriteOnce puts no half-filled zip at the path.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using UniqueArchive = std::unique_ptr<zip_t, ArchiveCloser>;
using UniqueEntry = std::unique_ptr<zip_file_t, EntryCloser>;

// A libzip error as a message.
std::string ErrorText(zip_error_t* error) {
  // The message belongs to `error` and goes with zip_error_fini, hence the copy first.
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The kinds of entry that the Unix mode of the external attributes names.
constexpr zip_uint32_t kTypeMask = 0170000;
// Under the mask a mode of 0100644 gives 0100000, a regular file, and 0120777 gives 0120000, a
// link.
constexpr zip_uint32_t kRegular = 0100000;
constexpr zip_uint32_t kDirectory = 0040000;
constexpr zip_uint32_t kLink = 0120000;
// The DOS attributes of a folder and of an NTFS link (a reparse point).
constexpr zip_uint32_t kDosDirectory = 0x10;
constexpr zip_uint32_t kDosReparsePoint = 0x400;

// Goes by what follows the last dot: "a/B.PNG" gives "png" and is stored, since deflating such
// formats again gains next to nothing. A dot in a folder's name does no harm: "v1.png/notes" gives
// "png/notes", which matches none.
bool IsStoredAsIs(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = studio::text::LowerCase(name.substr(dot + 1));
  for (const char* packed : {"png", "jpg", "jpeg", "gif", "webp", "avif", "zip", "gz"}) {
    if (extension == packed) return true;
  }
  return false;
}

// A length of a file source: all of the file, however long it is then.
constexpr zip_int64_t kToTheEnd = -1;

// The entry of `file` for `archive`: its bytes, or the file it names.
zip_source_t* SourceOf(zip_t* archive, const ArchiveFile& file) {
  // The 0 leaves the bytes with the caller: libzip reads them from `file` during zip_close, so
  // `files` has to outlive the archive and stay unchanged until then.
  if (file.from.empty()) return zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
  return zip_source_file(archive, storage::PathToUtf8(file.from).c_str(), 0, kToTheEnd);
}

// One pass of WriteArchiveFile; `stored` names the files stored as they
// are whatever their kind.
Status WriteOnce(const std::vector<ArchiveFile>& files, const std::set<std::string>& stored,
                 const std::filesystem::path& path) {
  // zip_close writes a temporary beside `path` and renames it there once whole.
  int code = 0;
  // ZIP_TRUNCATE ignores what a zip already at the path holds, so the second pass starts empty
  // instead of adding to the entries of the first.
  UniqueArchive archive(
      zip_open(storage::PathToUtf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) {
    // There is no archive to ask for a message here, so the bare code is wrapped in an error of
    // its own, which ErrorText frees.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    return Status::Internal("cannot make a zip at " + storage::PathToUtf8(path) + ": " +
                            ErrorText(&error));
  }
  for (const ArchiveFile& file : files) {
    zip_source_t* bytes = SourceOf(archive.get(), file);
    const zip_int64_t index =
        bytes == nullptr ? -1
                         : zip_file_add(archive.get(), file.name.c_str(), bytes, ZIP_FL_ENC_UTF_8);
    // A name that occurs twice in `files` ends here too, as zip_file_add replaces an entry only
    // with ZIP_FL_OVERWRITE.
    if (index < 0) {
      // The archive takes over the source only when adding succeeds; after a failure it is still
      // ours to free, and freeing it after a success would free it twice.
      if (bytes != nullptr) zip_source_free(bytes);
      return Status::Internal("cannot add " + file.name +
                              " to a zip: " + zip_strerror(archive.get()));
    }
    const bool as_is = stored.count(file.name) > 0 || IsStoredAsIs(file.name);
    const auto entry = static_cast<zip_uint64_t>(index);
    // The Unix mode lies in the upper 16 bits of the attributes: 0100644 is 0x81A4 and becomes
    // 0x81A40000. KindOf shifts it back down when such a zip is read.
    if (zip_set_file_compression(archive.get(), entry, as_is ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) !=
            0 ||
        zip_file_set_external_attributes(archive.get(), entry, 0, ZIP_OPSYS_UNIX,
                                         (kRegular | 0644) << 16) != 0) {
      return Status::Internal("cannot add " + file.name +
                              " to a zip: " + zip_strerror(archive.get()));
    }
  }
  // zip_close frees the archive once it has written it.
  if (zip_close(archive.get()) != 0) {
    // A failed zip_close leaves the archive open, so its message can still be read, and the unique
    // pointer then discards it.
    return Status::Internal(std::string("cannot write a zip: ") + zip_strerror(archive.get()));
  }
  archive.release();
  return Status();
}

// The names of the entries of the zip at `path` that pack tighter than
// kMaxCompressionRatio.
std::set<std::string> TooTight(const std::filesystem::path& path) {
  std::set<std::string> names;
  UniqueArchive opened(zip_open(storage::PathToUtf8(path).c_str(), ZIP_RDONLY, nullptr));
  if (!opened) return names;
  const zip_int64_t count = zip_get_num_entries(opened.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // The same comparison as in ReadArchive, so the two agree at the edge: an entry at exactly the
    // ratio passes, and so does an empty one, 0 > 0 being false.
    if (zip_stat_index(opened.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
        st.size > kMaxCompressionRatio * st.comp_size) {
      names.insert(st.name);
    }
  }
  return names;
}

// What a name of an entry may be: plain UTF-8 names between slashes. A
// directory's name ends in a slash, which is cut off before.
Status CheckName(std::string_view name) {
  // Kept whole for the messages, since the loop below eats `name` from the front.
  const std::string shown(name);
  if (!studio::utf8::IsValid(name)) {
    return Status::InvalidArgument("the pack file has an entry whose name is not UTF-8");
  }
  // The entry "/" arrives here as an empty name, its slash cut off by ReadArchive.
  if (name.empty() || name.front() == '/') {
    return Status::InvalidArgument("the pack file's entry \"" + shown + "\" has an absolute path");
  }
  if (name.find(':') != std::string_view::npos) {
    return Status::InvalidArgument("the pack file's entry \"" + shown +
                                   "\" names a drive or a stream (a colon)");
  }
  // Windows parts folders at a backslash, so "..\a" would lead upwards there although the loop
  // below sees it as one harmless part.
  if (name.find('\\') != std::string_view::npos) {
    return Status::InvalidArgument("the pack file's entry \"" + shown + "\" holds a backslash");
  }
  // Takes one part per turn and compares it whole: "a/../b" fails at its second part, while "a..b"
  // passes. ReadArchive cuts only one slash, so "a//" comes as "a/" and fails for its empty last
  // part.
  for (;;) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") {
      return Status::InvalidArgument("the pack file's entry \"" + shown +
                                     "\" leads out of its folder (\"..\")");
    }
    if (part.empty() || part == ".") {
      return Status::InvalidArgument("the pack file's entry \"" + shown +
                                     "\" has an empty or \".\" part");
    }
    if (slash == std::string_view::npos) return Status();
    name.remove_prefix(slash + 1);
  }
}

enum class EntryKind { kFile, kDirectory };

// The kind of entry `index`, from its external attributes and its name;
// links, devices and other special files are refused.
Result<EntryKind> KindOf(zip_t* archive, zip_uint64_t index, std::string_view name) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    return Status::InvalidArgument("the pack file's entry \"" + std::string(name) +
                                   "\" cannot be read");
  }
  // Decides only where the attributes leave the kind open: a mode without a type, a regular type,
  // a DOS entry without the folder bit, or an entry from some other system.
  const bool slash = !name.empty() && name.back() == '/';
  // The system tells how to read the attributes: a Unix mode in the upper half, or DOS bits in the
  // lower.
  if (system == ZIP_OPSYS_UNIX) {
    const zip_uint32_t type = (attributes >> 16) & kTypeMask;
    if (type == kLink) {
      return Status::InvalidArgument("the pack file's entry \"" + std::string(name) +
                                     "\" is a link");
    }
    if (type == kDirectory) return EntryKind::kDirectory;
    if (type != 0 && type != kRegular) {
      return Status::InvalidArgument("the pack file's entry \"" + std::string(name) +
                                     "\" is a device or another special file");
    }
  } else if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS ||
             system == ZIP_OPSYS_VFAT) {
    if ((attributes & kDosReparsePoint) != 0) {
      return Status::InvalidArgument("the pack file's entry \"" + std::string(name) +
                                     "\" is a link");
    }
    if ((attributes & kDosDirectory) != 0) return EntryKind::kDirectory;
  }
  return slash ? EntryKind::kDirectory : EntryKind::kFile;
}

// The bytes of file entry `index`, which must inflate to `size` exactly.
Result<std::string> ReadEntry(zip_t* archive, zip_uint64_t index, const std::string& name,
                              zip_uint64_t size) {
  // `size` is the archive's own claim. ReadArchive has held it to kMaxUnpackedBytes before, which
  // bounds the buffer below.
  UniqueEntry entry(zip_fopen_index(archive, index, 0));
  if (!entry) {
    return Status::InvalidArgument("the pack file's entry \"" + name +
                                   "\" cannot be read: " + zip_strerror(archive));
  }
  // One byte more than told, to see an entry that would go on.
  std::string bytes(size + 1, '\0');
  zip_uint64_t used = 0;
  while (used < bytes.size()) {
    // A read may give fewer bytes than asked for, hence the loop. The spare byte also makes it
    // read on to the entry's end, where libzip compares the checksum; a mismatch comes back as a
    // negative count.
    const zip_int64_t n = zip_fread(entry.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      return Status::InvalidArgument("the pack file's entry \"" + name +
                                     "\" is damaged: " + zip_file_strerror(entry.get()));
    }
    if (n == 0) break;
    used += static_cast<zip_uint64_t>(n);
  }
  // With a size of 10 the buffer holds 11: an entry of 12 bytes fills all 11, one of 7 stops at 7,
  // and both are refused.
  if (used != size) {
    return Status::InvalidArgument("the pack file's entry \"" + name +
                                   "\" holds another size than its directory says");
  }
  bytes.resize(size);
  return bytes;
}

// The one folder that every name lies in ("pack/" for "pack/a.png" and
// "pack/package.json"), or empty.
std::string CommonFolder(const std::vector<ArchiveFile>& files,
                         const std::vector<std::string>& folders) {
  // The first file proposes its top folder and all other names must confirm it. Only one level is
  // taken: "a/b/c.png" alone gives "a/".
  if (files.empty()) return {};
  const std::size_t slash = files.front().name.find('/');
  if (slash == std::string::npos) return {};
  const std::string folder = files.front().name.substr(0, slash + 1);
  // The slash is part of the comparison, so "packs/a.png" is not inside "pack/". The length test
  // keeps a name from becoming empty once the folder is cut off.
  const auto inside = [&](const std::string& name) {
    return name.compare(0, folder.size(), folder) == 0 && name.size() > folder.size();
  };
  for (const ArchiveFile& file : files) {
    if (!inside(file.name)) return {};
  }
  for (const std::string& name : folders) {
    // Folder names come without their last slash, so the entry for the common folder itself is let
    // by, while an empty folder beside it means that nothing is cut.
    if (name + "/" != folder && !inside(name)) return {};
  }
  return folder;
}

}  // namespace

Status WriteArchiveFile(const std::vector<ArchiveFile>& files, const std::filesystem::path& path) {
  Status written = WriteOnce(files, {}, path);
  if (written.ok()) {
    // How tightly an entry packs is known only once it is written, so the finished zip is read
    // back.
    const std::set<std::string> tight = TooTight(path);
    if (tight.empty()) return written;
    // Writes all the files anew. A stored entry is as long packed as unpacked, so this pass needs
    // no second look.
    written = WriteOnce(files, tight, path);
  }
  if (!written.ok()) {
    // Removes whatever is at the path, a zip from the first pass included. An error in removing is
    // dropped so that the caller gets the one that came first.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return written;
}

Result<std::vector<ArchiveFile>> ReadArchive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source borrows `bytes`, which must stay valid throughout the call; the files returned hold
  // copies.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return Status::Internal("cannot read a zip: " + ErrorText(&error));
  UniqueArchive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // An archive that opens owns its source, but one that fails to open leaves it to be freed
    // here.
    zip_source_free(source);
    return Status::InvalidArgument("the pack file is no zip archive: " + ErrorText(&error));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<zip_uint64_t>(count) > kMaxArchiveEntries) {
    return Status::InvalidArgument("the pack file has more than " +
                                   std::to_string(kMaxArchiveEntries) + " entries");
  }
  struct Entry {
    zip_uint64_t index;
    std::string name;
    zip_uint64_t size;
  };
  std::vector<Entry> entries;
  std::vector<std::string> folders;
  std::set<std::string> folded;  // every name in lower case, folders too
  zip_uint64_t unpacked = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    // ZIP_FL_ENC_RAW gives the name's bytes as stored. Without it libzip may convert a name from
    // another encoding, and CheckName would not see what the zip really holds.
    if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) != 0 ||
        (st.valid & ZIP_STAT_NAME) == 0) {
      return Status::InvalidArgument("the pack file's entry " + std::to_string(i + 1) +
                                     " cannot be read");
    }
    std::string name = st.name;
    // Comes before the last slash is cut, since KindOf may need that slash to know a folder.
    Result<EntryKind> kind = KindOf(archive.get(), i, name);
    if (!kind.ok()) return kind.status();
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (Status checked = CheckName(name); !checked.ok()) return checked;
    // "A.png" and "a.png" would be one file on a disk that ignores case. Folders count too, so a
    // folder "a/" clashes with a file "A".
    if (!folded.insert(studio::text::LowerCase(name)).second) {
      return Status::InvalidArgument("the pack file's entry \"" + name +
                                     "\" clashes with another of the same name in some case");
    }
    // A folder's content is never read, so the checks on method and size pass it by; its name is
    // kept for CommonFolder.
    if (*kind == EntryKind::kDirectory) {
      folders.push_back(std::move(name));
      continue;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      return Status::InvalidArgument("the pack file's entry \"" + name + "\" is encrypted");
    }
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      return Status::InvalidArgument("the pack file's entry \"" + name +
                                     "\" is compressed otherwise than deflated or stored");
    }
    // An entry that claims content but no packed bytes fails as well, its limit being 0.
    if (st.size > kMaxCompressionRatio * st.comp_size) {
      return Status::InvalidArgument(
          "the pack file's entry \"" + name + "\" unpacks to more than " +
          std::to_string(kMaxCompressionRatio) + " times its packed size");
    }
    unpacked += st.size;
    // The entry's own size is tested besides the sum because the sum can wrap: 10 plus 2^64 - 5
    // gives 5, which would pass.
    if (st.size > kMaxUnpackedBytes || unpacked > kMaxUnpackedBytes) {
      return Status::InvalidArgument("the pack file unpacks to more than " +
                                     std::to_string(kMaxUnpackedBytes / (1024 * 1024)) + " MiB");
    }
    entries.push_back({i, std::move(name), st.size});
  }

  std::vector<ArchiveFile> files;
  files.reserve(entries.size());
  for (Entry& entry : entries) {
    Result<std::string> content = ReadEntry(archive.get(), entry.index, entry.name, entry.size);
    if (!content.ok()) return content.status();
    files.push_back({std::move(entry.name), std::move(*content)});
  }
  const std::string folder = CommonFolder(files, folders);
  if (!folder.empty()) {
    // "pack/a.png" becomes "a.png". Names stay distinct, as all lose the same prefix.
    for (ArchiveFile& file : files) file.name.erase(0, folder.size());
  }
  return files;
}

}  // namespace studio_service
