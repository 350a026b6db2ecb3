// Writes one diagnostic line with a single call so that lines of concurrent tracks never interleave.
#include "smart_cutter/diagnostics.h"

#include <cstdio>
#include <string>

namespace plenatrix {

void diagnostic_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace plenatrix
