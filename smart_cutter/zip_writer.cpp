// write_zip_archive on libzip: entries are streamed from their files when the archive is finished, into a
// temporary file beside the archive that replaces it only when complete.
#include "smart_cutter/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/file_io.h"
#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Registers each item with libzip by path and lets zip_close read the bytes, so the source files
// must stay in place until the loop has ended and the archive is closed. Items that no longer
// exist are skipped and uncounted, and a count of zero selects the hand-written empty archive.
// After a successful open, each failure path copies the error text first and then discards the
// handle, because the text belongs to the handle.
constexpr zip_uint32_t kRegularFile0644 = (S_IFREG | 0644u) << 16;
// An archive without entries: the end-of-central-directory record alone.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

// 1980-01-01 00:00 local time: libzip stores modification times as local DOS dates.
time_t dos_epoch() {
  // tm_year counts from 1900, so 80 is 1980, and tm_mon counts from 0. With tm_isdst at -1, mktime
  // works out daylight saving itself, so the hour stays 00:00.
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string error_of(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

Status write_zip_archive(const fs::path& archive_path, const std::vector<ZipItem>& items) {
  int code = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    // A failed open gives no handle to ask, so the text is built from the code and copied before
    // zip_error_fini frees it.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("Failed to create ZIP file on Desktop: {}", text);
  }
  const time_t entry_time = dos_epoch();
  zip_int64_t entries = 0;
  for (const auto& item : items) {
    std::error_code ec;
    if (!fs::exists(item.source, ec)) continue;
    std::string source_text = path_to_string(item.source);
    // Opened only to prove the file readable now, with a precise reason. A directory also opens
    // read-only, hence the separate check; it is skipped when the open fails, so errno is still
    // the open's.
    int fd = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fs::is_directory(item.source, ec)) {
      std::string reason = fd < 0 ? std::strerror(errno) : std::strerror(EISDIR);
      if (fd >= 0) ::close(fd);
      zip_discard(archive);
      return fail("Failed to open file {} to add to ZIP: {}", source_text, reason);
    }
    ::close(fd);
    std::string entry_name = item.entry_name;
    std::replace(entry_name.begin(), entry_name.end(), '\\', '/');
    zip_source_t* source = zip_source_file(archive, item.source.c_str(), 0, -1);
    // Once added, the source belongs to the archive; after a failure it must still be freed here.
    // A name already in the archive is refused, so "a\b" and "a/b" collide after the replacement.
    zip_int64_t index = source ? zip_file_add(archive, entry_name.c_str(), source, ZIP_FL_ENC_GUESS) : -1;
    if (index < 0) {
      std::string reason = error_of(archive);
      if (source) zip_source_free(source);
      zip_discard(archive);
      return fail("Failed to add entry {} to ZIP: {}", entry_name, reason);
    }
    // The Unix mode sits in the upper 16 bits of the attributes: octal 100644 is 0x81A4, stored as
    // 0x81A40000.
    if (zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(archive, index, entry_time, 0) != 0 ||
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0) {
      std::string reason = error_of(archive);
      zip_discard(archive);
      return fail("Failed to write file bytes to ZIP: {}", reason);
    }
    ++entries;
  }
  // A failed zip_close leaves the handle open, so it still has to be discarded.
  if (zip_close(archive) != 0) {
    zip_error_t* error = zip_get_error(archive);
    std::string reason = zip_error_strerror(error);
    bool not_created = zip_error_code_zip(error) == ZIP_ER_TMPOPEN;
    zip_discard(archive);
    if (not_created) return fail("Failed to create ZIP file on Desktop: {}", reason);
    return fail("Failed to finalize ZIP: {}", reason);
  }
  // libzip writes no file for an archive without entries; such an archive is the bare end record.
  if (entries == 0) {
    // The explicit size keeps all 22 bytes; as a C string the record would end at its first zero.
    auto written = write_file_whole(archive_path, std::string_view(kEmptyArchive, sizeof kEmptyArchive));
    if (!written) return fail("Failed to create ZIP file on Desktop: {}", written.error());
    return Done{};
  }
  std::error_code ignored;
  fs::permissions(archive_path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ignored);
  return Done{};
}

}  // namespace plenatrix
