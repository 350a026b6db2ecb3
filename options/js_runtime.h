// The JavaScript runtime yt-dlp needs for full format lists: a system deno or node, or deno fetched and kept current.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

class UpdaterClient;

// The oldest runtimes yt-dlp accepts: deno it uses by itself, node only when asked with --js-runtimes node
// (as every yt-dlp command line of ours does).
inline constexpr std::string_view kMinimumDeno = "2.3.0";
inline constexpr std::string_view kMinimumNode = "22.0.0";

// Makes a runtime available to yt-dlp, which finds it by its bare name on PATH (the tool folder comes first):
// - a deno already in `folder` that is a link to a system copy stays;
// - with none there, a deno on PATH reporting kMinimumDeno or newer is linked into `folder`; else a node on PATH
//   reporting kMinimumNode or newer is enough and nothing is installed;
// - otherwise (or when `folder` holds a deno fetched earlier) the latest deno release is used: its tag from
//   the release metadata, the archive checked against the first word of its .sha256sum before it is opened,
//   the `deno` entry written flat into `folder` (executable, staged and renamed), the tag kept in
//   deno.version so that an unchanged release costs one metadata request.
boost::asio::awaitable<Status> ensure_js_runtime(UpdaterClient& client, const std::filesystem::path& folder);

}  // namespace plenatrix
