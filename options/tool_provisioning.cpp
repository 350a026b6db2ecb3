// Provisioning of ffmpeg, ffprobe and aria2c: presence test, system copy on the search path, verified download.
#include "options/tool_provisioning.h"

#include <string>
#include <system_error>

#include "core/file_io.h"
#include "core/folders.h"
#include "core/implementation_settings.h"
#include "core/search_path.h"
#include "core/text.h"
#include "options/package_verification.h"
#include "options/updater_client.h"
#include "options/zip_tool_extract.h"

namespace plenatrix {
namespace fs = std::filesystem;

bool tool_installed(const fs::path& target) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (ec || status.type() == fs::file_type::not_found) return false;
  // Anything but a link counts by its mere presence, whatever its content or mode.
  if (status.type() != fs::file_type::symlink) return true;
  return fs::exists(target, ec);
}

namespace {

std::string archive_url(const ToolArchive& tool) {
  std::string host = setting("download_host");
  while (host.ends_with('/')) host.pop_back();
  // archive_path starts with a slash, which is why the host's own trailing ones are removed above.
  return host + std::string(tool.archive_path);
}

std::string archive_file_name(const ToolArchive& tool) {
  auto slash = tool.archive_path.rfind('/');
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned. For
  // ffmpeg the result is ffmpeg-6.1-linux-64.zip.
  return std::string(tool.archive_path.substr(slash + 1));
}

}  // namespace

// The row is a function-local static, so the returned reference stays valid across awaits. The
// digest setting belongs to exactly this archive: a change of version here needs a new digest in
// the configuration, or the checksum test refuses the download.
const ToolArchive& ffmpeg_archive() {
  static const ToolArchive row{
      "ffmpeg", "/ffbinaries/ffbinaries-prebuilt/releases/download/v6.1/ffmpeg-6.1-linux-64.zip", "ffmpeg_sha256"};
  return row;
}

const ToolArchive& ffprobe_archive() {
  static const ToolArchive row{
      "ffprobe", "/ffbinaries/ffbinaries-prebuilt/releases/download/v6.1/ffprobe-6.1-linux-64.zip", "ffprobe_sha256"};
  return row;
}

const ToolArchive& aria2c_archive() {
  static const ToolArchive row{"aria2c",
                               "/abcfy2/aria2-static-build/releases/download/1.37.0/aria2-x86_64-linux-musl_static.zip",
                               "aria2c_sha256"};
  return row;
}

// Tries the cheapest source first: an entry in the folder, then a system copy, then the download.
// The references are used across suspensions, so client, folder and tool must outlive the await.
boost::asio::awaitable<Status> install_tool_from_zip(UpdaterClient& client, const fs::path& folder,
                                                     const ToolArchive& tool) {
  const std::string name(tool.name);
  const fs::path target = folder / name;
  // The version is not compared, so a changed archive path does not replace a tool that is there
  // already.
  if (tool_installed(target)) co_return Done{};

  if (auto system_copy = find_on_search_path(name, folder)) {
    if (auto linked = place_symlink(target, *system_copy); !linked)
      co_return fail("Failed to create file {}: {}", path_to_string(target), linked.error());
    co_return Done{};
  }

  // Without a digest to compare against, nothing is fetched at all.
  std::string expected = to_lower_ascii(trim(setting(tool.digest_setting)));
  if (expected.empty())
    co_return fail("No SHA-256 digest is configured for {} (setting {}); {} is not downloaded", archive_file_name(tool),
                   tool.digest_setting, name);
  // Tested before the download, so a mistyped digest is reported as a setting error and not as a
  // mismatch after the transfer.
  if (!is_sha256_hex(expected))
    co_return fail("The configured SHA-256 digest for {} (setting {}) is not 64 hex digits", archive_file_name(tool),
                   tool.digest_setting);

  auto response = co_await client.get(archive_url(tool));
  if (!response) co_return fail(ErrorCode::Network, "Failed to download {}: {}", name, response.error());
  if (!response->success())
    co_return fail(ErrorCode::Network, "Failed to download {} from GitHub: {}", name, response->status_text());
  if (response->body_error)
    co_return fail(ErrorCode::Network, "Failed to read {} bytes: {}", name, *response->body_error);

  std::string actual = sha256_hex(response->body);
  // Both sides are lower case, `expected` through to_lower_ascii and `actual` from sha256_hex, so
  // a plain comparison is enough.
  if (actual != expected)
    co_return fail("Checksum mismatch for {}: expected SHA-256 {}, received {}", archive_file_name(tool), expected,
                   actual);

  co_return extract_tool_from_zip(response->body, folder, name);
}

boost::asio::awaitable<Status> ensure_ffmpeg_ffprobe(const fs::path& folder) {
  // The client lives in this coroutine's frame, so the reference passed on stays valid through
  // both installs.
  auto client = UpdaterClient::build();
  if (!client) co_return fail("Failed to build HTTP client: {}", client.error());
  Status ffmpeg = co_await install_tool_from_zip(*client, folder, ffmpeg_archive());
  if (!ffmpeg) co_return ffmpeg;
  Status ffprobe = co_await install_tool_from_zip(*client, folder, ffprobe_archive());
  co_return ffprobe;
}

boost::asio::awaitable<Status> ensure_aria2c(const fs::path& folder) {
  auto client = UpdaterClient::build();
  if (!client) co_return fail("Failed to build HTTP client: {}", client.error());
  Status aria2c = co_await install_tool_from_zip(*client, folder, aria2c_archive());
  co_return aria2c;
}

boost::asio::awaitable<Status> ensure_aria2c() {
  // Temporaries in this expression last until the await is done, so the folder reference stays
  // valid throughout the install.
  Status aria2c = co_await ensure_aria2c(tool_folder());
  co_return aria2c;
}

}  // namespace plenatrix
