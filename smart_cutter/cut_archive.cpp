// write_cut_archive on the host's ZIP writer: every source checked before the archive is begun, then packed.
#include "smart_cutter/cut_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/file_io.h"
#include "core/text.h"
#include "core/zip_writer.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// A source that is there but cannot be read fails the archive before anything is written.
Status check_source(const fs::path& source) {
  std::error_code ec;
  std::string reason;
  // Directories are tested first because a read-only open can succeed on one under POSIX, and the
  // trouble would then show only while packing.
  if (fs::is_directory(source, ec)) reason = std::strerror(EISDIR);
  else if (auto opened = ReadOnlyFile::open(source); !opened) reason = opened.error();
  if (reason.empty()) return Done{};
  return fail("Failed to open file {} to add to ZIP: {}", path_to_string(source), reason);
}

}  // namespace

Status write_cut_archive(const fs::path& archive_path, const std::vector<ArchiveItem>& items) {
  // These pointers refer into items, which stays unchanged for the whole call.
  std::vector<const ArchiveItem*> present;
  for (const auto& item : items) {
    std::error_code ec;
    // A missing source is skipped, while one that exists but cannot be opened ends the call before
    // the archive is created.
    if (!fs::exists(item.source, ec)) continue;
    if (auto checked = check_source(item.source); !checked) return checked;
    present.push_back(&item);
  }

  auto zip = ZipWriter::create(archive_path);
  if (!zip) return fail("Failed to create ZIP file on Desktop: {}", zip.error());
  for (const ArchiveItem* item : present) {
    std::string entry_name = item->entry_name;
    std::replace(entry_name.begin(), entry_name.end(), '\\', '/');
    if (auto started = zip->start_entry(entry_name, ZipMethod::deflated); !started)
      return fail("Failed to add entry {} to ZIP: {}", entry_name, started.error());
    // The source is opened anew here, so one that vanished after the check fails the archive
    // instead of being left out.
    auto source = ReadOnlyFile::open(item->source);
    if (!source) return fail("Failed to finalize ZIP: {}", source.error());
    auto size = source->size();
    if (!size) return fail("Failed to finalize ZIP: {}", size.error());
    if (auto packed = zip->write_entry_data(source->fd(), *size); !packed)
      return fail("Failed to finalize ZIP: {}", packed.error());
  }
  // The archive counts as written only after this commit; every earlier return leaves it
  // uncommitted.
  if (auto committed = zip->commit(); !committed) return fail("Failed to finalize ZIP: {}", committed.error());
  std::error_code ignored;
  // The archive is already complete, so a failed mode change does not turn success into failure.
  fs::permissions(archive_path, kRegularFileMode, ignored);
  return Done{};
}

}  // namespace plenatrix
