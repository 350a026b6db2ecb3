// A writer of stored (uncompressed) ZIP archives: entries copied from open files in the kernel where it
// can, CRC-32 by ISA-L, every entry dated 1980-01-01 00:00:00 with the Unix mode 0644.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace plenatrix {

class StoredZipWriter {
 public:
  // Largest entry: entries must stay below 4 GiB, so no entry needs ZIP64 sizes.
  static constexpr std::uint64_t kLargestEntry = 0xFFFFFFFEu;

  // Writes to `out_fd` from its current position 0. Offsets from `zip64_from` on are recorded in ZIP64
  // form (the default is the format's limit; tests pass a small value to exercise that form).
  explicit StoredZipWriter(int out_fd, std::uint64_t zip64_from = 0xFFFFFFFFu);

  // Begins an entry; fails when the name cannot be stored.
  Status start_entry(const std::string& name);

  // Copies the `size` bytes of `in_fd`, from its start, into the entry begun last. Fails with the
  // system's text on a read or write error, or when the file is shorter than `size`.
  Status write_entry_data(int in_fd, std::uint64_t size);

  // Writes the central directory and the end records.
  Status finish();

 private:
  struct Written {
    std::string name;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint64_t offset;
  };
  Status put(const std::string& bytes);
  Status copy_data(int in_fd, std::uint64_t size);

  int out_;
  std::uint64_t zip64_from_;
  std::uint64_t offset_ = 0;
  std::string pending_name_;
  std::vector<Written> written_;
};

}  // namespace plenatrix
