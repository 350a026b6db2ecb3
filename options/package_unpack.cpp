// Reading .tar.gz packages with libarchive from memory; only the wanted entry's data is streamed out.
#include "options/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "core/file_io.h"

namespace plenatrix {
namespace {

// Returns a copy, because libarchive's text belongs to the reader, which is freed when the caller
// returns.
std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "the package is not a readable .tar.gz archive";
}

}  // namespace

Status extract_top_level_file(std::string_view package, std::string_view name, const std::filesystem::path& target) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  if (!reader) return fail("the archive reader could not be created");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The reader works on the caller's bytes without copying them, so `package` must stay valid
  // until the last read.
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail(reader_error(reader.get()));

  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return fail("the package holds no " + std::string(name) + " at its top level");
    // A warning still yields a usable entry, so the search goes on with it.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(reader_error(reader.get()));
    const char* raw = archive_entry_pathname(entry);
    std::string_view path = raw != nullptr ? raw : "";
    if (path.starts_with("./")) path.remove_prefix(2);
    // The whole path is compared: "./plenatrix" matches plenatrix, "bin/plenatrix" does not.
    // Breaking here leaves the reader at this entry's data, which the loop below reads; a later
    // duplicate is not looked at.
    if (path == name && archive_entry_filetype(entry) == AE_IFREG) break;
  }

  auto file = StagedFile::create(target, kExecutableMode, ModeMask::ignored);
  if (!file) return file.failure();
  char buffer[8192];
  while (true) {
    la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
    // Returning early destroys `file` uncommitted, which removes the partly written file.
    if (n < 0) return fail(reader_error(reader.get()));
    if (n == 0) break;
    if (auto written = file->write(std::string_view(buffer, static_cast<std::size_t>(n))); !written) return written;
  }
  return file->commit();
}

}  // namespace plenatrix
