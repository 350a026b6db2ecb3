// Matching failure texts against the explanation table.
#include "core/failure_reasons.h"

namespace plenatrix {

std::optional<std::string> failure_reason(std::string_view) { return std::nullopt; }

std::string last_meaningful_line(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    auto end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line.starts_with("[download]") && line.find('%') != std::string_view::npos) continue;
    last = line;
  }
  return std::string(last);
}

}  // namespace plenatrix
