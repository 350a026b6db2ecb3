// The cutter's ZIP writer: deflate entries dated 1980-01-01 00:00 with regular-file permissions 0644.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace plenatrix {

struct ZipItem {
  std::filesystem::path source;
  std::string entry_name;  // backslashes become forward slashes
};

// Writes the archive with one entry per item, in order; items whose source is gone are left out.
// The archive appears whole or not at all: it is written beside its place and renamed over it.
Status write_zip_archive(const std::filesystem::path& archive, const std::vector<ZipItem>& items);

}  // namespace plenatrix
