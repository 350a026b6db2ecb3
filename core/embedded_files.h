// Files compiled into the executable (the page, the browser extension), looked up by relative path.
#pragma once

#include <string_view>
#include <vector>

namespace plenatrix {

struct EmbeddedFile {
  std::string_view path;  // relative to its root folder, '/' separated
  std::string_view bytes;
};

}  // namespace plenatrix

const std::vector<plenatrix::EmbeddedFile>& page_files();
const std::vector<plenatrix::EmbeddedFile>& extension_files();
