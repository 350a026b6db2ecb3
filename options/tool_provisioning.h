// Fetching ffmpeg, ffprobe and aria2c into the tool folder: link a system copy, or download, verify and unpack.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

class UpdaterClient;

// One row of the tool table: executable name, path of its release archive on the download host,
// and the setting that holds the archive's expected SHA-256 digest (hex).
struct ToolArchive {
  std::string_view name;
  std::string_view archive_path;
  std::string_view digest_setting;
};

const ToolArchive& ffmpeg_archive();
const ToolArchive& ffprobe_archive();
const ToolArchive& aria2c_archive();

// An entry of the tool's name counts as installed; a link whose target is gone does not.
bool tool_installed(const std::filesystem::path& entry);

// Installs one executable from its release archive unless an entry of its name is in `folder`.
// A copy found on the search path is linked into the folder instead of downloading. The archive
// must match its configured digest before it is opened; the executable is written to a new file
// that is renamed into place, so a failure never leaves a partial file behind.
boost::asio::awaitable<Status> install_tool_from_zip(UpdaterClient& client, const std::filesystem::path& folder,
                                                     const ToolArchive& tool);

// Provisions ffmpeg and then (only if that succeeded) ffprobe with one client.
boost::asio::awaitable<Status> ensure_ffmpeg_ffprobe(const std::filesystem::path& folder);

// Builds an updater client and installs aria2c into `folder`.
boost::asio::awaitable<Status> ensure_aria2c(const std::filesystem::path& folder);

// The same for the tool folder; callers that only want aria2c there use this one.
boost::asio::awaitable<Status> ensure_aria2c();

}  // namespace plenatrix
