// The embedded failure explanation table.
#include "core/failure_explanations.h"

#include "core/embedded_files.h"

// Generated at build time from core/failure_explanations.json.
const std::vector<plenatrix::EmbeddedFile>& failure_explanation_file();

namespace plenatrix {

std::string_view failure_explanations_json() {
  const auto& files = failure_explanation_file();
  return files.empty() ? std::string_view() : files.front().bytes;
}

}  // namespace plenatrix
