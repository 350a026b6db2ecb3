// The host's one writer of diagnostic lines on standard error.
#pragma once

#include <string_view>

namespace plenatrix {

// Writes `text` and a line break to standard error in one write and flushes it, so that lines of concurrent
// jobs, connections and services never mix.
void diagnostic(std::string_view text);

}  // namespace plenatrix
