// Where the host keeps its files: data, tool and download folders, and the download-folder setting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// The application's data folder (…/Brindlewick/Vantorix beside the per-application folder), created if missing.
std::filesystem::path data_folder();

// The folder holding the outside tools: "utils" in the data folder, created if missing.
std::filesystem::path tool_folder();

// The configured download folder when it exists as a folder, else the user's Downloads folder,
// else the system temporary folder. Never created here.
std::filesystem::path download_folder();

// The download folder for writing into: download_folder(), created with any missing parents (each with
// mode 0755) when it is missing. A failure to create it is left to the write that follows.
std::filesystem::path prepared_download_folder();

// The user's Downloads known folder (XDG_DOWNLOAD_DIR, else ~/Downloads); none without a home folder.
std::optional<std::filesystem::path> downloads_known_folder();

// The configured download folder from config.json, when it is usable.
std::optional<std::filesystem::path> read_custom_download_dir();

// Whether a text names a usable download folder: an absolute path of an existing folder (links followed).
// Otherwise InvalidArgument: "The download folder must be an absolute path: <text>", "Not a folder: <text>".
Status check_download_folder(std::string_view text);

// Sets custom_download_dir in config.json (written whole; its other members are kept). Null, or a text of
// only white space, clears the choice; any other text must pass check_download_folder, else nothing changes.
Status write_custom_download_dir(const std::optional<std::string>& path);

// The user's home folder, when one can be determined.
std::optional<std::filesystem::path> home_folder();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::optional<std::filesystem::path> config_home_folder();

}  // namespace plenatrix
