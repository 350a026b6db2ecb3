// ZIP reading with libzip from a memory buffer: entries opened in order, the matched one streamed out.
#include "options/zip_tool_extract.h"

#include <zip.h>

#include <memory>
#include <string>

#include "core/file_io.h"
#include "core/text.h"

namespace plenatrix {
namespace {

// The two closers free the libzip handles on whichever return is taken. Extraction wraps the
// memory buffer as a source, opens it as an archive, tries the entries by index until a stored
// name matches, then copies that entry in blocks to a staged file. The commit comes last, after
// the whole entry has been read.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

}  // namespace

Status extract_tool_from_zip(std::string_view archive, const std::filesystem::path& folder, std::string_view name) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes with the caller: libzip reads them in place, so archive must stay valid
  // until zip is gone.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("Failed to parse zip for {}: {}", name, text);
  }
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // Only a successful open takes over the source, so here it is still ours to free.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("Failed to parse zip for {}: {}", name, text);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // Declared after zip so that it is destroyed first: the entry is closed before its archive is
  // discarded.
  std::unique_ptr<zip_file_t, EntryCloser> entry;
  for (zip_int64_t index = 0; index < count; ++index) {
    std::unique_ptr<zip_file_t, EntryCloser> opened(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
    if (!opened) return fail("Failed to get zip file index: {}", zip_strerror(zip.get()));
    const char* stored = zip_get_name(zip.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    std::string_view stored_name = stored != nullptr ? stored : "";
    // With name "tool", a stored "bin/tool" matches while the folder entry "bin/tool/" does not.
    if (stored_name.ends_with(name)) {
      entry = std::move(opened);
      break;
    }
  }
  if (!entry) return fail("{} binary not found in zip archive", name);

  // Only the matched entry's bytes are written, and always under the tool's own name.
  auto target = folder / std::string(name);
  auto file = StagedFile::create(target, kExecutableMode, ModeMask::ignored);
  if (!file) return fail("Failed to create file {}: {}", path_to_string(target), file.error());
  char buffer[8192];
  while (true) {
    // libzip compares the CRC when the data ends, so a mismatch arrives as a negative count;
    // leaving the loop only on 0 keeps such an entry from being committed.
    zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) return fail("Failed to extract file: {}", zip_file_strerror(entry.get()));
    if (n == 0) break;
    if (auto written = file->write(std::string_view(buffer, static_cast<std::size_t>(n))); !written)
      return fail("Failed to extract file: {}", written.error());
  }
  if (auto done = file->commit(); !done) return fail("Failed to extract file: {}", done.error());
  return Done{};
}

}  // namespace plenatrix
