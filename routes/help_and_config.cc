// Help and configuration handlers: the manual's help list and the
// configuration document, both read below the working directory at each
// request (the help list is listed again only when the manual folder
// changed).

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "routes/answer_cache.h"
#include "routes/envelopes.h"
#include "routes/module_state.h"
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

// Whether the working directory still exists (it may have been removed);
// a change of directory between two requests moves both handlers along.
// Asked only when a read found nothing or failed, so that a request that
// finds its document pays for no look at the working directory.
Status WorkingDirectoryStands() {
  std::error_code ec;
  (void)fs::current_path(ec);
  if (ec) return Status::IoError("cannot determine the working directory: " + ec.message());
  return Status();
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

Result<std::string> ListHelpFiles(const studio::Application& app) {
  // Paths start at the working directory, so messages name the library's
  // paths and not the server's own folders.
  const fs::path manual = studio::storage::ManualFolder(fs::path());
  // The answer depends on the names alone, so one made from the folder as
  // it is now (no entry added, removed or renamed since) is given again.
  AnswerCache& kept_answers = StateOf(app).help_list;
  const std::optional<AnswerCache::Kept> kept =
      kept_answers.Find(studio::storage::kManualFolderName);
  Result<std::optional<studio::storage::FolderNames>> listed =
      studio::storage::ListDirectoryBeneath(studio::storage::WorkingDirectoryRoot(), manual,
                                            kept ? std::optional(kept->version) : std::nullopt);
  if (!listed.ok() || !*listed) {
    if (Status cwd = WorkingDirectoryStands(); !cwd.ok()) return cwd;
    if (!listed.ok()) return listed.status();
    return std::string("[]");  // nothing there
  }
  if ((*listed)->unchanged) return *kept->answer;
  const std::vector<std::string>& names = (*listed)->names;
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
  if ((*listed)->version)
    kept_answers.Keep(studio::storage::kManualFolderName, *(*listed)->version, text);
  return text;
}

// The configuration document as compact text, copied without a tree.
Result<std::string> ConfigText() {
  Result<std::optional<studio::storage::FileText>> config = studio::storage::ReadFileBeneath(
      studio::storage::WorkingDirectoryRoot(), studio::storage::ConfigPath(fs::path()));
  if (!config.ok() || !*config) {
    if (Status cwd = WorkingDirectoryStands(); !cwd.ok()) return cwd;
    if (!config.ok()) return config.status();
    return std::string("{}");  // nothing there
  }
  std::string text;
  text.reserve((*config)->bytes.size());
  {
    studio::json::CompactWriter out(&text, studio::json::NonFinite::kNull);
    if (Status copied = studio::storage::CopyDocumentText((*config)->path, (*config)->bytes, out);
        !copied.ok())
      return copied;
  }  // the writer leaves `text` cut to what it wrote
  return text;
}

}  // namespace

studio::Response list_help_files(const studio::Context& ctx) {
  try {
    Result<std::string> text = ListHelpFiles(ctx.app);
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
