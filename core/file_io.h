// Whole-file reads and writes; every write goes to a new file that is renamed over the old one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// Writes `bytes` to a temporary file beside `target`, flushes it and renames it over `target`.
// On failure nothing at `target` changes and the error is the system's text.
Status write_file_whole(const std::filesystem::path& target, std::string_view bytes,
                        std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);

Result<std::string> read_file(const std::filesystem::path& path);

// Removes a work folder and everything in it; a failure leaves what could not be removed.
void remove_folder_quietly(const std::filesystem::path& folder);

// Removes what write_file_whole left behind when its process was ended in the middle of a write: the regular
// files of `folder` and of its direct subfolders named "<name>.tmp-<pid>-<stamp>" whose writing process no
// longer runs, or that nobody wrote to for an hour (the process number may have been given to another
// program since). A file another running instance is writing right now is left alone.
void remove_abandoned_temp_files(const std::filesystem::path& folder);

// True when `path` names a regular file (symbolic links followed). A local media path is checked with this
// before any tool opens it: a FIFO or a device would keep ffmpeg waiting for ever, and a folder is no medium.
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace plenatrix
