// perform_self_update: download the signed Linux package, verify its Ed25519 signature, install the new
// executable over the running one, start it with the same arguments and exit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/host_exit.h"
#include "core/implementation_settings.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "options/commands.h"
#include "options/package_unpack.h"
#include "options/package_verification.h"
#include "options/updater_client.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// A signature is 64 raw bytes, so this leaves ample room; a longer answer comes back with
// body_error set.
constexpr std::size_t kMaxSignatureBytes = 4096;

// This process's arguments after the program name, as the kernel holds them.
Result<std::vector<std::string>> own_arguments() {
  auto cmdline = read_file("/proc/self/cmdline");
  if (!cmdline) return cmdline.failure();
  std::vector<std::string> args;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    // Each argument ends in a NUL byte, so empty ones survive: app, NUL, NUL, -v, NUL gives app,
    // an empty string and -v.
    auto end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The program name is dropped because start_detached gets the executable's path separately.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// The signature is expected beside the package, at the package address with .sig appended. The
// body goes to verify_ed25519 as received, so a trailing newline would make it 65 bytes and fail.
boost::asio::awaitable<Status> check_signature(UpdaterClient& client, const std::string& package_url,
                                               const std::string& package, const std::string& public_key) {
  auto response = co_await client.get(package_url + ".sig", kMaxSignatureBytes);
  if (!response) co_return fail(ErrorCode::Network, "the signature could not be fetched: {}", response.error());
  if (!response->success())
    co_return fail(ErrorCode::Network, "the signature could not be fetched: HTTP {}", response->status_text());
  if (response->body_error)
    co_return fail(ErrorCode::Network, "the signature could not be fetched: {}", *response->body_error);
  co_return verify_ed25519(package, response->body, public_key);
}

}  // namespace

boost::asio::awaitable<Reply> perform_self_update(const Args& args, HostContext& context) {
  const std::string url = args.string("downloadUrl");
  std::error_code ec;
  const fs::path package_path = fs::temp_directory_path(ec) / "Vantorix_setup_latest.tar.gz";

  const std::string public_key = trim(setting("update_public_key"));
  // Checked before any request, so that without a key nothing is downloaded.
  if (public_key.empty())
    co_return fail("Self-update is not possible: no publisher key is configured (PLENATRIX_UPDATE_PUBLIC_KEY)");

  auto client = UpdaterClient::build();
  if (!client) co_return fail("Failed to create HTTP client: {}", client.error());
  auto response = co_await client->get(url);
  if (!response) co_return fail(ErrorCode::Network, "Failed to send request: {}", response.error());
  if (!response->success())
    co_return fail(ErrorCode::Network, "Download request failed with status: {}", response->status_text());
  if (response->body_error) co_return fail(ErrorCode::Network, "Failed to download bytes: {}", *response->body_error);
  if (auto written = write_file_whole(package_path, response->body); !written)
    co_return fail("Failed to write installer file: {}", written.error());

  // Nothing of an unverified package is ever unpacked or started.
  Status signature = co_await check_signature(*client, url, response->body, public_key);
  // A signature that could not be fetched ends here too, and its error code is passed on, so the
  // caller can still tell a network failure from a mismatch.
  if (!signature) {
    fs::remove(package_path, ec);
    co_return fail(signature.code(), "The update package failed its signature check and was deleted: {}",
                   signature.error());
  }

  // Read before the install: once a new file is renamed over this one, the kernel reports the old
  // path with " (deleted)" added.
  auto executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) co_return fail("Failed to install update: {}", ec.message());
  // Also collected before the install, so a failure here leaves the old executable in place.
  auto arguments = own_arguments();
  if (!arguments) co_return fail("Failed to install update: {}", arguments.error());
  // Unpacks the bytes in memory that were just verified, not the copy at package_path.
  if (auto installed = extract_top_level_file(response->body, "plenatrix", executable); !installed)
    co_return fail("Failed to install update: {}", installed.error());

  // By now the new executable is in place; if the start fails, it stays installed and this process
  // keeps running the old code.
  if (auto started = start_detached(ToolRequest{path_to_string(executable), *arguments, {}}); !started)
    co_return fail("Failed to launch installer: {}", started.error());
  end_host(*context.work, 0);  // the new executable takes over; running jobs and their children end with this process
}

}  // namespace plenatrix
