// update_ytdlp_binary: provisions the other tools and the JavaScript runtime, then keeps yt-dlp at the latest
// release of the chosen channel (stable or nightly), checked against its SHA2-256SUMS; and starting that update
// in the background.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string>

#include "core/data_file.h"
#include "core/diagnostics.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "core/text.h"
#include "options/commands.h"
#include "options/engine_status.h"
#include "options/js_runtime.h"
#include "options/package_verification.h"
#include "options/release_metadata.h"
#include "options/tool_provisioning.h"
#include "options/updater_client.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAssetName = "yt-dlp_linux";
// Rounds of the yt-dlp part when the channel keeps changing while it runs; each change starts an update of its
// own as well, so giving up after these leaves the last one to install the channel in force.
constexpr int kChannelRounds = 3;

// The release repository of a channel, on the same release service and download host for both. A nightly
// build's tag carries its time of day (2025.11.12.233045), so it never equals a stable tag and the marker
// tells the two apart.
std::string_view release_repository(YtdlpChannel channel) {
  return channel == YtdlpChannel::Nightly ? "yt-dlp/yt-dlp-nightly-builds" : "yt-dlp/yt-dlp";
}

// The digest of `asset` in a SHA2-256SUMS file ("<64 hex>  <name>" or "<64 hex> *<name>" per line).
Result<std::string> digest_from_sums(std::string_view sums, std::string_view asset) {
  while (!sums.empty()) {
    auto end = sums.find('\n');
    std::string line = trim(sums.substr(0, end));
    sums = end == std::string_view::npos ? std::string_view{} : sums.substr(end + 1);
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string name = trim(std::string_view(line).substr(space + 1));
    if (name.starts_with('*')) name.erase(0, 1);
    if (name != asset) continue;
    std::string digest = line.substr(0, space);
    if (!is_sha256_hex(digest)) return fail("SHA2-256SUMS holds no valid digest for " + std::string(asset));
    return to_lower_ascii(digest);
  }
  return fail("SHA2-256SUMS lists no " + std::string(asset));
}

boost::asio::awaitable<Status> verify_against_sums(UpdaterClient& client, const std::string& release_url,
                                                   const std::string& bytes) {
  auto response = co_await client.get(release_url + "/SHA2-256SUMS", kMaxMetadataBytes);
  if (!response)
    co_return fail(ErrorCode::Network, "Failed to verify yt-dlp binary: cannot fetch SHA2-256SUMS: {}",
                   response.error());
  if (!response->success())
    co_return fail(ErrorCode::Network, "Failed to verify yt-dlp binary: cannot fetch SHA2-256SUMS: HTTP {}",
                   response->status_text());
  if (response->body_error)
    co_return fail(ErrorCode::Network, "Failed to verify yt-dlp binary: cannot fetch SHA2-256SUMS: {}",
                   *response->body_error);
  auto expected = digest_from_sums(response->body, kAssetName);
  if (!expected) co_return fail("Failed to verify yt-dlp binary: {}", expected.error());
  std::string actual = sha256_hex(bytes);
  if (actual != *expected)
    co_return fail("Failed to verify yt-dlp binary: checksum mismatch (expected SHA-256 {}, received {})", *expected,
                   actual);
  co_return Done{};
}

boost::asio::awaitable<Reply> update_engine() {
  auto client = UpdaterClient::build();
  if (!client) co_return fail("Failed to build HTTP client: {}", client.error());
  const fs::path folder = tool_folder();

  Status media_tools = co_await ensure_ffmpeg_ffprobe(folder);
  if (!media_tools) diagnostic(format_text("Failed to setup FFmpeg/FFprobe dependencies: {}", media_tools.error()));
  Status aria2c = co_await ensure_aria2c(folder);
  if (!aria2c) diagnostic(format_text("Failed to setup aria2c dependency: {}", aria2c.error()));

  Status runtime = co_await ensure_js_runtime(*client, folder);
  if (!runtime) diagnostic(format_text("Failed to setup deno: {}", runtime.error()));

  for (int round = 1;; ++round) {
    const YtdlpChannel channel = ytdlp_channel();
    const std::string repository(release_repository(channel));
    auto tag = co_await latest_release_tag(*client, repository);
    if (!tag) co_return tag.failure();

    const fs::path binary = folder / "yt-dlp";
    const fs::path marker = folder / "yt-dlp.version";
    std::error_code ec;
    if (fs::exists(binary, ec) && fs::exists(marker, ec)) {
      auto installed = read_data_file(marker);
      if (installed.state == DataFileRead::State::read && trim(installed.bytes) == trim(*tag))
        co_return nlohmann::json("Already up-to-date");
    }

    const std::string release_url = release_host("download_host") + "/" + repository + "/releases/download/" + *tag;
    auto download = co_await client->get(release_url + "/" + std::string(kAssetName));
    if (!download) co_return fail(ErrorCode::Network, "Failed to download yt-dlp binary: {}", download.error());
    if (!download->success())
      co_return fail(ErrorCode::Network, "Failed to download yt-dlp binary: HTTP {}", download->status_text());
    if (download->body_error)
      co_return fail(ErrorCode::Network, "Failed to read yt-dlp bytes: {}", *download->body_error);

    Status verified = co_await verify_against_sums(*client, release_url, download->body);
    if (!verified) co_return verified.failure();

    // The user switched channels while this release was fetched: the other channel's release is fetched
    // instead, so that the build left installed is always the chosen channel's.
    if (ytdlp_channel() != channel && round < kChannelRounds) continue;

    if (auto written = write_file_whole(binary, download->body, kExecutableMode); !written)
      co_return fail("Failed to write yt-dlp binary to disk: {}", written.error());
    (void)write_file_whole(marker, *tag);  // a marker that cannot be written only means another download next time
    co_return nlohmann::json(format_text("Updated successfully to version {}", *tag));
  }
}

}  // namespace

boost::asio::awaitable<Reply> update_ytdlp_binary(const Args&, HostContext&) {
  Reply reply = co_await update_engine();
  if (reply) {
    record_engine_update(true, reply->is_string() ? reply->get<std::string>() : reply->dump());
  } else {
    record_engine_update(false, reply.error());
  }
  co_return reply;
}

void start_engine_update(HostContext& context) {
  boost::asio::co_spawn(
      context.executor,
      [&context]() -> boost::asio::awaitable<void> {
        const Args none;
        (void)co_await update_ytdlp_binary(none, context);  // the outcome is get_engine_status's lastUpdate
      },
      boost::asio::detached);
}

}  // namespace plenatrix
