// Provisioning of the JavaScript runtime for yt-dlp: system deno or node, else a verified deno release.
#include "options/js_runtime.h"

#include <optional>
#include <string>
#include <system_error>

#include "core/data_file.h"
#include "core/file_io.h"
#include "core/search_path.h"
#include "core/text.h"
#include "core/tool_versions.h"
#include "options/package_verification.h"
#include "options/release_metadata.h"
#include "options/tool_provisioning.h"
#include "options/updater_client.h"
#include "options/zip_tool_extract.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Makes sure yt-dlp has a JavaScript runtime, preferring what is already there to a download. A
// link in the tool folder is settled first, then system programs are tried, and only then is the
// latest deno release installed. Installing compares the release tag with a marker file, fetches
// the checksum, then the archive, and extracts only after the digests match. Failures travel back
// as a Status, and the marker is written last.
constexpr std::string_view kArchiveName = "deno-x86_64-unknown-linux-gnu.zip";

// The program of that name on the search path when it reports `minimum` or newer.
boost::asio::awaitable<std::optional<fs::path>> usable_on_search_path(std::string_view name, std::string_view minimum,
                                                                      const fs::path& folder) {
  auto program = find_on_search_path(name, folder);
  if (!program) co_return std::nullopt;
  auto version = co_await tool_version(*program);
  // A program whose version cannot be read is treated like one that is too old.
  if (!version || !version_at_least(*version, minimum)) co_return std::nullopt;
  co_return program;
}

boost::asio::awaitable<Status> install_latest_deno(UpdaterClient& client, const fs::path& folder) {
  auto tag = co_await latest_release_tag(client, "denoland/deno");
  if (!tag) co_return tag.failure();

  const fs::path binary = folder / "deno";
  const fs::path marker = folder / "deno.version";
  std::error_code ec;
  // The marker counts only while the binary exists, so deleting deno alone is enough to have it
  // fetched again.
  if (fs::is_regular_file(binary, ec)) {
    auto installed = read_data_file(marker);
    // The tags are compared for equality, not order: any difference from the latest tag leads to a
    // download.
    if (installed.state == DataFileRead::State::read && trim(installed.bytes) == *tag) co_return Done{};
  }

  const std::string archive_url =
      release_host("download_host") + "/denoland/deno/releases/download/" + *tag + "/" + std::string(kArchiveName);
  // The checksum is fetched before the archive, so a release without a usable digest fails before
  // the large download.
  auto sums = co_await client.get(archive_url + ".sha256sum", kMaxMetadataBytes);
  if (!sums) co_return fail(ErrorCode::Network, "cannot fetch {}.sha256sum: {}", kArchiveName, sums.error());
  if (!sums->success())
    co_return fail(ErrorCode::Network, "cannot fetch {}.sha256sum: HTTP {}", kArchiveName, sums->status_text());
  // A successful HTTP status does not mean the body arrived whole, so the body's own error is
  // checked separately.
  if (sums->body_error)
    co_return fail(ErrorCode::Network, "cannot fetch {}.sha256sum: {}", kArchiveName, *sums->body_error);
  // A sha256sum line is the digest followed by the file name, hence only the first word is used.
  auto words = ascii_words(sums->body);
  if (words.empty() || !is_sha256_hex(words.front()))
    co_return fail("{}.sha256sum holds no SHA-256 digest", kArchiveName);
  // The digests are compared as text, so the published one is brought to lower case first.
  const std::string expected = to_lower_ascii(words.front());

  auto archive = co_await client.get(archive_url);
  if (!archive) co_return fail(ErrorCode::Network, "Failed to download {}: {}", kArchiveName, archive.error());
  if (!archive->success())
    co_return fail(ErrorCode::Network, "Failed to download {}: HTTP {}", kArchiveName, archive->status_text());
  if (archive->body_error)
    co_return fail(ErrorCode::Network, "Failed to read {} bytes: {}", kArchiveName, *archive->body_error);
  const std::string actual = sha256_hex(archive->body);
  if (actual != expected)
    co_return fail("Checksum mismatch for {}: expected SHA-256 {}, received {}", kArchiveName, expected, actual);

  // Extraction must succeed before the marker is written. Otherwise a failed extraction over an
  // older deno would leave the new tag beside the old binary, and later runs would take it for
  // current.
  Status extracted = extract_tool_from_zip(archive->body, folder, "deno");
  if (!extracted) co_return extracted;
  (void)write_file_whole(marker, *tag);  // a marker that cannot be written only means another download next time
  co_return Done{};
}

}  // namespace

boost::asio::awaitable<Status> ensure_js_runtime(UpdaterClient& client, const fs::path& folder) {
  const fs::path entry = folder / "deno";
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target has vanished is still
  // recognised here.
  if (fs::is_symlink(fs::symlink_status(entry, ec))) {
    if (tool_installed(entry)) co_return Done{};
    // Removing the dead link also frees the name for the new link that may be placed below.
    fs::remove(entry, ec);  // the system copy it pointed at is gone
  }

  // Without a deno fetched earlier, a new enough system runtime is used.
  if (!fs::is_regular_file(fs::symlink_status(entry, ec))) {
    auto system_deno = co_await usable_on_search_path("deno", kMinimumDeno, folder);
    if (system_deno) {
      if (auto linked = place_symlink(entry, *system_deno); !linked)
        co_return fail("Failed to create file {}: {}", path_to_string(entry), linked.error());
      co_return Done{};
    }
    auto system_node = co_await usable_on_search_path("node", kMinimumNode, folder);
    // Node is not linked into the folder, so the next call searches for it again.
    if (system_node) co_return Done{};
  }

  // Reached when no system runtime is new enough, or directly when the folder holds a regular deno
  // file; in that case system runtimes are not consulted.
  Status installed = co_await install_latest_deno(client, folder);
  co_return installed;
}

}  // namespace plenatrix
