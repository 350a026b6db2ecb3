// Names and paths the commands pass on: a name the caller gives for an output is one file name, never a
// path, and a path handed to a tool is absolute, so that the tool reads it neither as an option nor as a
// protocol ("-report", "name:…").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// Refuses (InvalidArgument, "Invalid file name: <name>") a name that holds "/" or "\", that is "." or ".."
// as a whole, or that holds NUL or another control character (U+0000–U+001F, U+007F–U+009F). An empty
// name passes: the commands put their default name in its place.
Status check_file_name(std::string_view name);

// A title (a playlist's, an entry's) as a name check_file_name passes: the nine characters " * / : < > ? \ |
// and control characters become "_", invalid UTF-8 is replaced, surrounding white space goes, a leading "."
// goes (no hidden names), and at most `most_bytes` bytes are kept (cut between UTF-8 sequences). Empty when
// nothing is left: the caller puts its own name in its place.
std::string file_name_from_title(std::string_view title, std::size_t most_bytes = 150);

// The path as a tool's argument: the absolute path (relative to the working folder; an absolute path is
// returned unchanged), so that it never begins with "-" and never reads as "protocol:…".
std::filesystem::path absolute_for_tool(const std::filesystem::path& path);
// The same as the argument's text (the path's bytes as they are).
std::string tool_path(const std::filesystem::path& path);

}  // namespace plenatrix
