// The latest release of a repository on the release service: its tag, read from the metadata answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

class UpdaterClient;

// Metadata answers are small; anything larger is refused.
inline constexpr std::size_t kMaxMetadataBytes = std::size_t{8} << 20;

// The host in the named setting ("api_host", "download_host") without trailing slashes.
std::string release_host(std::string_view setting_name);

// The tag_name of `{api_host}/repos/{repository}/releases/latest`, trimmed and checked to be a plain tag
// (it becomes part of a download path). Failures read "Failed to fetch release metadata: …",
// "GitHub API returned error: …" or "Failed to parse release JSON: …".
boost::asio::awaitable<Result<std::string>> latest_release_tag(UpdaterClient& client, std::string_view repository);

// tag_name of a release answer, read leniently (other members are ignored).
Result<std::string> parse_release_tag(const std::string& body);

}  // namespace plenatrix
