#include "tests/support/zips.h"

#include <zip.h>

#include <gtest/gtest.h>

namespace studio_test {

std::string MakeZip(const std::vector<ZipEntry>& entries) {
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, nullptr);
  zip_source_keep(out);
  for (const ZipEntry& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    zip_int64_t index = -1;
    if (folder) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* bytes = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), bytes, ZIP_FL_ENC_RAW);
      if (index < 0) zip_source_free(bytes);
    }
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(archive);
    if (index < 0) continue;
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (e.mode != 0) zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, e.mode << 16);
  }
  EXPECT_EQ(zip_close(archive), 0) << zip_strerror(archive);
  zip_stat_t st;
  zip_source_open(out);
  zip_source_stat(out, &st);
  std::string bytes(st.size, '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

std::vector<ZipEntry> ReadZip(std::string_view zip) {
  std::vector<ZipEntry> entries;
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, nullptr);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
  if (archive == nullptr) {
    zip_source_free(source);
    ADD_FAILURE() << "not a zip archive";
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry entry{st.name, std::string(st.size, '\0'), st.comp_method != ZIP_CM_STORE};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file != nullptr) {
      EXPECT_EQ(zip_fread(file, entry.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

}  // namespace studio_test
