// The host's one ZIP writer: stored or deflated entries copied from open files, every entry dated
// 1980-01-01 00:00:00 with the Unix mode 0644, the archive written beside its place and renamed into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/result.h"

namespace plenatrix {

enum class ZipMethod { stored, deflated };

struct ZipOptions {
  // The archive file's mode, less the process's umask.
  std::filesystem::perms mode = kRegularFileMode;
  // Entries of 4 GiB and more: recorded with ZIP64 sizes, or refused.
  bool large_entries = true;
  // Offsets and sizes from this value on are recorded in ZIP64 form. The default is the format's limit;
  // tests pass a small value to exercise that form.
  std::uint64_t zip64_from = 0xFFFFFFFFu;
};

class ZipWriter {
 public:
  // The largest entry an archive without ZIP64 sizes can hold.
  static constexpr std::uint64_t kLargestPlainEntry = 0xFFFFFFFEu;

  // Creates the new archive file beside `target`; the error is the system's text.
  static Result<ZipWriter> create(const std::filesystem::path& target, ZipOptions options = {});

  // Begins an entry; fails when the name is empty, too long or already in the archive.
  Status start_entry(const std::string& name, ZipMethod method);

  // Packs the first `size` bytes of `in_fd` (read from its start) into the entry begun last. Fails with
  // the system's text on a read or write error, or when the file is shorter than `size`.
  Status write_entry_data(int in_fd, std::uint64_t size);

  // Writes the central directory and the end records and moves the archive into place. An archive that
  // is never committed, or whose commit fails, leaves nothing behind and the target untouched.
  Status commit();

 private:
  struct Entry {
    std::string name;
    ZipMethod method;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    bool zip64_sizes = false;
  };

  ZipWriter(StagedFile file, ZipOptions options);
  Status put(std::string_view bytes);
  Status write_stored(int in_fd, Entry& entry);
  Status write_deflated(int in_fd, Entry& entry);
  std::string local_header(const Entry& entry) const;
  // The fields both headers share, from "version needed to extract" to the name's length.
  void put_shared_fields(std::string& header, const Entry& entry) const;
  std::string central_header(const Entry& entry) const;
  bool zip64_offset(const Entry& entry) const { return entry.offset >= options_.zip64_from; }

  StagedFile file_;
  ZipOptions options_;
  std::uint64_t offset_ = 0;
  std::string pending_name_;
  ZipMethod pending_method_ = ZipMethod::stored;
  std::set<std::string> names_;
  std::vector<Entry> written_;
};

}  // namespace plenatrix
