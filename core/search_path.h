// Finding an executable by name in the folders of PATH, the way a shell would.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace plenatrix {

// The first executable regular file of that name in an absolute folder of PATH, skipping any that
// lives in `excluded` (the tool folder, whose entries are looked at separately).
std::optional<std::filesystem::path> find_on_search_path(std::string_view name,
                                                         const std::filesystem::path& excluded = {});

}  // namespace plenatrix
