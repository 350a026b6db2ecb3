// Taking one executable out of a ZIP archive held in memory and placing it in the tool folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// Walks the entries in central-directory order; the first whose stored name equals `name` or ends
// with it is written flat to folder/name (mode 0755) through a new file renamed into place, its
// CRC-32 checked. Nothing is left in `folder` on failure. Error texts are the provisioning's own.
Status extract_tool_from_zip(std::string_view archive, const std::filesystem::path& folder, std::string_view name);

}  // namespace plenatrix
