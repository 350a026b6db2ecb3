// A file or link that one of the cutter's many-input commands could not work, as its report tells it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/result.h"

namespace plenatrix {

// As the batch tells its failed entries: the input as given, the failure's text, code and explained reason, and
// its last meaningful line (with the catalogue entry and its values, when one gives the text).
nlohmann::json failed_input(const std::string& input, const Failure& failure);

}  // namespace plenatrix
