// config.json in the data folder: the user's choices, each under its own key, the others left as they are.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// The member `key` of config.json; null when the file, its object or the member is missing or unreadable.
nlohmann::json read_config_value(std::string_view key);

// Sets (or, for null, clears to null) one member of config.json and writes the file whole, keeping every
// other member. A file that is not a JSON object is replaced by one holding just this member.
Status write_config_value(std::string_view key, const nlohmann::json& value);

}  // namespace plenatrix
