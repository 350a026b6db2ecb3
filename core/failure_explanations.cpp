// The embedded failure explanation table.
#include "core/failure_explanations.h"

#include "embedded/failure_explanation_file.h"  // generated from core/failure_explanations.json

namespace plenatrix {

std::string_view failure_explanations_json() {
  const auto& files = failure_explanation_file();
  return files.empty() ? std::string_view() : files.front().bytes;
}

}  // namespace plenatrix
