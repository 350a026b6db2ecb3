// One file compiled into the executable, looked up by its relative path. Each library that embeds a set
// declares its accessor in a generated header "embedded/<name>.h" of its own (see plenatrix_embed).
#pragma once

#include <string_view>
#include <vector>

namespace plenatrix {

struct EmbeddedFile {
  std::string_view path;  // relative to its root folder, '/' separated
  std::string_view bytes;
};

}  // namespace plenatrix
