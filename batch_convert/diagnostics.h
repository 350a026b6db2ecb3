// Diagnostic lines of the batch on the standard error stream, each written whole and flushed.
#pragma once

#include <string_view>

namespace plenatrix {

// Writes `text` and a line break to standard error in one write, so lines of parallel jobs never mix.
void diagnostic(std::string_view text);

}  // namespace plenatrix
