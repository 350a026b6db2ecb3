// The cutter's archives (range pieces and drop packages): deflated entries from files, in the given order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace plenatrix {

struct ArchiveItem {
  std::filesystem::path source;
  std::string entry_name;  // backslashes become forward slashes
};

// Writes the archive with one deflated entry per item, in order; items whose source is gone are left out.
// The archive appears whole or not at all, with the mode 0644; an archive of no items is a valid empty one.
Status write_cut_archive(const std::filesystem::path& archive, const std::vector<ArchiveItem>& items);

}  // namespace plenatrix
