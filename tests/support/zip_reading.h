// Reading an archive the host wrote with libzip, an independent reader: every entry with its bytes and the
// header fields the tests check, or only the entry names.
#pragma once

#include <zip.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace plenatrix::testing {

struct ZipEntryRead {
  std::string name;
  std::string content;
  zip_uint16_t method = 0;
  zip_uint64_t compressed = 0;
  time_t mtime = 0;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
};

// Every entry in order, each read whole (so that libzip checks its CRC-32), opened with consistency checks.
// Throws std::runtime_error when the archive cannot be opened or an entry cannot be read.
std::vector<ZipEntryRead> read_zip(const std::filesystem::path& archive);

// The entry names in order; {"<cannot open>"} when the archive cannot be opened.
std::vector<std::string> zip_entry_names(const std::filesystem::path& archive);

}  // namespace plenatrix::testing
