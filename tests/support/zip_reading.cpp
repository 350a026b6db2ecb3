// Reading archives with libzip for the tests.
#include "tests/support/zip_reading.h"

#include <stdexcept>

namespace plenatrix::testing {

// Both functions walk a read-only archive by index and copy what they need into standard strings,
// so the results outlive the libzip handle. A failure to open is an exception here but an ordinary
// list value in the name listing.
std::vector<ZipEntryRead> read_zip(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path.string());
  std::vector<ZipEntryRead> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    // The content gets its full uncompressed size first, because zip_fread fills an existing
    // buffer; the last two zeros are replaced below.
    ZipEntryRead entry{st.name, std::string(st.size, '\0'), st.comp_method, st.comp_size, st.mtime, 0, 0};
    // A null handle stops the condition before the read, and a short count, say 3 of 5 bytes,
    // counts as failure.
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // Reading the whole entry makes libzip check its CRC-32.
    if (file == nullptr || zip_fread(file, entry.content.data(), st.size) != static_cast<zip_int64_t>(st.size) ||
        zip_fclose(file) != 0) {
      zip_close(archive);
      throw std::runtime_error("cannot read entry " + entry.name);
    }
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &entry.opsys, &entry.attributes);
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

std::vector<std::string> zip_entry_names(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return {"<cannot open>"};
  std::vector<std::string> names;
  // The names belong to the archive, so they are copied before zip_close.
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
    names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  zip_close(archive);
  return names;
}

}  // namespace plenatrix::testing
