// The failure explanation table (core/failure_explanations.json: codes and patterns) as compiled into the executable.
#pragma once

#include <string_view>

namespace plenatrix {

// The table's text, byte for byte as in the source file.
std::string_view failure_explanations_json();

}  // namespace plenatrix
