#include "tests/support/trash_check.h"

#include <algorithm>
#include <stdexcept>

#include "studio/json/reader.h"
#include "tests/support/temp_dir.h"

namespace studio_test {

std::vector<KeptEntry> KeptEntries(const std::filesystem::path& static_root) {
  const std::filesystem::path trash = static_root / ".trash";
  std::vector<KeptEntry> entries;
  if (!std::filesystem::is_directory(trash)) return entries;
  for (const std::string& name : EntryNames(trash)) {
    if (name.starts_with(".")) continue;  // the trash's own files
    const std::filesystem::path folder = trash / Utf8Path(name);
    auto document = studio::json::Parse(ReadFile(folder / "entry.json"));
    if (!document.ok()) throw std::runtime_error(name + "/entry.json: " + document.message());
    KeptEntry entry{document->find("id")->as_string(), document->find("route")->as_string(), {}};
    if (entry.id != name) throw std::runtime_error(name + "/entry.json names " + entry.id);
    for (const auto& file : document->find("files")->as_array()) {
      entry.files.push_back({file.find("from")->as_string(),
                             ReadFile(folder / Utf8Path(file.find("name")->as_string()))});
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace studio_test
