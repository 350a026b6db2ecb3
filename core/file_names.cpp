// Output names checked as single file names, and paths made absolute for the tools' argument lists.
#include "core/file_names.h"

#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080–U+009F are C2 80 – C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Status check_file_name(std::string_view name) {
  const bool separator = name.find_first_of("/\\") != std::string_view::npos;
  if (separator || name == "." || name == ".." || has_control_character(name))
    return fail(ErrorCode::InvalidArgument, "Invalid file name: {}", quoted_input(name));
  return Done{};
}

std::string file_name_from_title(std::string_view title, std::size_t most_bytes) {
  const std::string text = trim(to_utf8_lossy(title));
  std::string cleaned;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (std::string_view("\"*/:<>?\\|").find(text[i]) != std::string_view::npos || byte < 0x20 || byte == 0x7F) {
      cleaned.push_back('_');
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      cleaned.push_back('_');  // U+0080–U+009F
      ++i;
    } else {
      cleaned.push_back(text[i]);
    }
  }
  cleaned = trim(cleaned);
  while (!cleaned.empty() && cleaned.front() == '.') cleaned.erase(0, 1);
  if (cleaned.size() > most_bytes) {
    std::size_t cut = most_bytes;
    while (cut > 0 && (static_cast<unsigned char>(cleaned[cut]) & 0xC0) == 0x80) --cut;
    cleaned.resize(cut);
  }
  return trim(cleaned);
}

fs::path absolute_for_tool(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  // Without a working folder there is no absolute form; "./" still keeps a leading "-" from the tool.
  if (ec || !absolute.is_absolute()) return fs::path(".") / path;
  return absolute;
}

std::string tool_path(const fs::path& path) { return absolute_for_tool(path).string(); }

}  // namespace plenatrix
