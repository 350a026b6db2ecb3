// The checkout's own files as tests read them: a file of the source tree by its path inside the tree.
#pragma once

#include <filesystem>
#include <string>

#include "core/file_io.h"

namespace plenatrix::testing {

// The whole file, or nothing when it cannot be read (the test then fails on what it expected of it).
inline std::string source_file(const std::string& relative) {
  auto text = read_file(std::filesystem::path(PLENATRIX_SOURCE_DIR) / relative);
  return text ? *text : std::string();
}

}  // namespace plenatrix::testing
