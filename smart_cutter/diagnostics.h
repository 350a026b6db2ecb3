// Diagnostic lines of the cutter's jobs: one line each on standard error, written in one piece and flushed.
#pragma once

#include <string_view>

namespace plenatrix {

void diagnostic_line(std::string_view text);

}  // namespace plenatrix
