// Taking one file out of a .tar.gz application package held in memory.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// Writes the regular file `name` found at the top level of the gzip-compressed tar `package`
// (as "name" or "./name") to `target` with mode 0755: a new file beside it, renamed over it.
// Nothing else in the package is written; on failure nothing at `target` changes.
Status extract_top_level_file(std::string_view package, std::string_view name, const std::filesystem::path& target);

}  // namespace plenatrix
