// Help and configuration handlers: the manual's help list and the
// configuration document, both read below the working directory at each
// request.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "routes/envelopes.h"
#include "routes/storage/documents.h"
#include "routes/storage/files.h"
#include "routes/storage/library_layout.h"
#include "routes/studio_service.h"
#include "routes/text/title_case.h"
#include "studio/json/stream.h"
#include "studio/json/utf8.h"

namespace studio_service {
namespace {

namespace fs = std::filesystem;
using studio::Result;
using studio::Status;

using studio::storage::kGuideName;
using studio::storage::kHelpSuffix;

// The absolute path of the working directory as it is now, or why there is
// none (it was removed); a change of directory between two requests moves
// both handlers along.
Result<fs::path> WorkingDirectory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Status::IoError("cannot determine the working directory: " + ec.message());
  return cwd;
}

// The display title of a help document's name, in `*title` (whose room is
// reused from one name to the next): every ".md" removed in one
// left-to-right pass, "_" as a space, then title-cased.
void HelpTitle(std::string_view name, std::string* title) {
  title->clear();
  for (std::size_t at; (at = name.find(kHelpSuffix)) != std::string_view::npos;) {
    title->append(name.substr(0, at));
    name.remove_prefix(at + kHelpSuffix.size());
  }
  title->append(name);
  std::replace(title->begin(), title->end(), '_', ' ');
  studio::text::TitleCaseInPlace(title);
}

// Paths below the working directory, named relative to it: messages then
// name the library's paths and not the server's own folders.
Result<fs::path> LibraryPath(const fs::path& relative) {
  Result<fs::path> cwd = WorkingDirectory();
  if (!cwd.ok()) return cwd.status();
  return studio::storage::ResolveBeneath(studio::storage::WorkingDirectoryRoot(), relative);
}

// What a listing or read that found nothing answers: `empty`, unless the
// working directory itself is gone. Asked only then, so that a request that
// finds its document pays for no look at the working directory.
Result<std::string> NothingThere(std::string empty) {
  if (Result<fs::path> cwd = WorkingDirectory(); !cwd.ok()) return cwd.status();
  return empty;
}

Result<std::string> ListHelpFiles() {
  // The working directory is where paths start: unless the manual is a
  // link, it is listed at once, with no look beforehand.
  const fs::path manual = studio::storage::ManualFolder(fs::path());
  Result<std::optional<std::vector<std::string>>> quick =
      studio::storage::ListDirectoryWithoutLinks(manual);
  if (!quick.ok()) return NothingThere("[]");
  std::vector<std::string> names;
  if (*quick) {
    names = std::move(**quick);
  } else {
    Result<fs::path> help_folder = LibraryPath(manual);
    if (!help_folder.ok()) return help_folder.status();
    if (!studio::storage::Exists(*help_folder)) return NothingThere("[]");
    Result<std::vector<std::string>> listed = studio::storage::ListDirectory(*help_folder);
    if (!listed.ok()) return listed.status();
    names = std::move(*listed);
  }
  // Every entry kind counts; names that are not UTF-8 cannot be answered.
  // "guide.md" comes first, then code-point order, which for valid UTF-8 is
  // the byte order of the names.
  std::vector<std::string_view> help_names;
  help_names.reserve(names.size());
  std::size_t text_bytes = 2;
  for (const std::string& name : names) {
    if (!name.ends_with(kHelpSuffix) || !studio::utf8::IsValid(name)) continue;
    help_names.push_back(name);
    text_bytes += 2 * name.size() + 24;
  }
  const auto rest = std::partition(help_names.begin(), help_names.end(),
                                   [](std::string_view name) { return name == kGuideName; });
  std::sort(rest, help_names.end());

  // [{"id": name, "title": title}, ...], written as it is made.
  std::string text;
  text.reserve(text_bytes);
  {
    studio::json::CompactWriter out(&text, studio::json::NonFinite::kNull);
    out.StartArray();
    std::string title;
    for (std::string_view name : help_names) {
      HelpTitle(name, &title);
      out.StartObject();
      out.Key("id");
      out.String(name);
      out.Key("title");
      out.String(title);
      out.EndObject();
    }
    out.EndArray();
  }  // the writer leaves `text` cut to what it wrote
  return text;
}

// The configuration document as compact text, copied without a tree.
Result<std::string> ConfigText() {
  const fs::path path = studio::storage::ConfigPath(fs::path());
  // As for the manual: unless the document is a link, it is read at once.
  Result<std::optional<std::string>> quick = studio::storage::ReadFileWithoutLinks(path);
  if (!quick.ok()) return NothingThere("{}");
  std::string text;
  if (*quick) text.reserve((*quick)->size());
  {
    studio::json::CompactWriter out(&text, studio::json::NonFinite::kNull);
    if (*quick) {
      if (Status copied = studio::storage::CopyDocumentText(path, **quick, out); !copied.ok())
        return copied;
    } else {
      Result<fs::path> config_path = LibraryPath(path);
      if (!config_path.ok()) return config_path.status();
      if (!studio::storage::Exists(*config_path)) return NothingThere("{}");
      if (Status copied = studio::storage::CopyDocument(*config_path, out); !copied.ok())
        return copied;
    }
  }  // the writer leaves `text` cut to what it wrote
  return text;
}

}  // namespace

studio::Response list_help_files(const studio::Context&) {
  try {
    Result<std::string> text = ListHelpFiles();
    if (!text.ok()) return ErrorEnvelope(text.message(), 500);
    return studio::JsonTextResponse(std::move(*text));
  } catch (const std::exception& e) {
    return ErrorEnvelope(e.what(), 500);
  }
}

studio::Response get_config(const studio::Context&) {
  try {
    Result<std::string> text = ConfigText();
    if (!text.ok()) return ErrorEnvelope(text.message(), 500);
    return studio::JsonTextResponse(std::move(*text));
  } catch (const std::exception& e) {
    return ErrorEnvelope(e.what(), 500);
  }
}

}  // namespace studio_service
