// config.json in the data folder: the user's choices, each under its own key, the others left as they are.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace plenatrix {

// A config.json that is not a JSON object (cut off, not UTF-8, a list, a number, empty) is damaged: the first
// read renames it to config.json.bad (config.json.bad.1, .2, … when that name is taken), says so on standard
// error, and the defaults are in use. Its bytes are never overwritten.

// The member `key` of config.json; null when the file, its object or the member is missing or unreadable.
nlohmann::json read_config_value(std::string_view key);

// Sets (or, for null, clears to null) one member of config.json and writes the file whole, keeping every
// other member. Fails, writing nothing, while the name holds something that must stay as it is: a FIFO or
// device, an unreadable file, or a damaged file that could not be set aside.
Status write_config_value(std::string_view key, const nlohmann::json& value);

// Where this process has set damaged settings files aside (looking at config.json first), oldest first.
std::vector<std::filesystem::path> damaged_settings_set_aside();

}  // namespace plenatrix
