// update_ytdlp_binary through the executable against a loopback release server: marker handling, the
// SHA2-256SUMS check, metadata failures, and the provisioning lines that come before; the nightly channel, and
// the update a change of channel starts.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/dispatcher.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "options/package_verification.h"
#include "options/tool_provisioning.h"
#include "tests/options/release_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/in_process_host.h"

namespace plenatrix::testing {
namespace {

namespace fs = std::filesystem;

// An update asks for the channel's latest release first and builds the download paths from the tag
// in the answer, so a test that changes the tag also moves the files.
constexpr const char* kMetadata = "/repos/yt-dlp/yt-dlp/releases/latest";
constexpr const char* kNightlyMetadata = "/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest";
// Its date is later than the stable tag's 2025.01.02, which matters when a test goes back from
// nightly to stable.
constexpr const char* kNightlyTag = "2025.01.03.232811";
const std::string kNightlyRelease = std::string("/yt-dlp/yt-dlp-nightly-builds/releases/download/") + kNightlyTag;

// Each test gets its own home folder and server, with a stable release published and the other
// tools in place. Tests then replace single routes or files to set up their case.
class YtdlpUpdater : public ::testing::Test {
 protected:
  ReleaseFixture f;
  fs::path folder = f.home.tool_folder();
  std::string binary = "#!/bin/sh\necho 2025.01.02\n";

  void SetUp() override {
    // Empty files are enough for these tools to count as installed. The tests that compare the
    // full list of requests rely on this, since a missing tool would add a download of its own.
    for (const char* name : {"ffmpeg", "ffprobe", "aria2c"}) ASSERT_TRUE(write_file_whole(folder / name, "").ok());
    // A JavaScript runtime is already in place (a link to a system copy), so these runs concern only yt-dlp.
    ASSERT_TRUE(write_file_whole(f.search_dir / "deno", "").ok());
    fs::create_symlink(f.search_dir / "deno", folder / "deno");
    // The line has the checksum file's format: the hex digest, two spaces, then the file name.
    publish("2025.01.02", binary, sha256_hex(binary) + "  yt-dlp_linux\n");
  }
  // The tag is put into the JSON text unescaped, so it must hold no quotes or backslashes. The
  // asset list stays empty because the download paths follow from the tag: "2025.01.02" gives
  // ".../download/2025.01.02/yt-dlp_linux". Calling this again replaces the routes of the same
  // tag.
  void publish(const std::string& tag, const std::string& executable, const std::string& sums) {
    f.server.set(kMetadata, Route{200, R"({"tag_name":")" + tag + R"(","assets":[]})", {}, {}});
    std::string release = "/yt-dlp/yt-dlp/releases/download/" + tag;
    f.server.set(release + "/yt-dlp_linux", Route{200, executable, {}, {}});
    f.server.set(release + "/SHA2-256SUMS", Route{200, sums, {}, {}});
  }
  // Each call is a process of its own, so what one update leaves for the next is what it wrote to
  // disk.
  Invocation update() { return run_plenatrix({"call", "update_ytdlp_binary"}); }
  // The nightly builds' latest release, `executable` with `sums`; its executable answered only once
  // release_held() when `held`.
  void publish_nightly(const std::string& executable, const std::string& sums, bool held = false) {
    f.server.set(kNightlyMetadata,
                 Route{200, std::string(R"({"tag_name":")") + kNightlyTag + R"(","assets":[]})", {}, {}});
    // Only the executable can be held; the metadata and the checksums are answered at once, so a
    // held update is known to have got as far as this download.
    f.server.set(kNightlyRelease + "/yt-dlp_linux", Route{200, executable, {}, {}, held});
    f.server.set(kNightlyRelease + "/SHA2-256SUMS", Route{200, sums, {}, {}});
  }
  // The whole target has to match. Called inside `eventually` it waits for an update to reach a
  // certain download; called once it shows that a download did not happen.
  bool requested(const std::string& target) const {
    auto seen = targets(f.server);
    return std::find(seen.begin(), seen.end(), target) != seen.end();
  }
};

TEST_F(YtdlpUpdater, InstallsVerifiedReleaseThenStaysCurrentWithOneRequest) {
  auto first = update();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The command's result is printed as JSON, hence the quotes around the text.
  EXPECT_EQ(first.out, "\"Updated successfully to version 2025.01.02\"\n");
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), binary);
  EXPECT_EQ(read_file(folder / "yt-dlp.version").value(), "2025.01.02");
  EXPECT_EQ(fs::status(folder / "yt-dlp").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The exact list fixes the order: the metadata gives the tag, then the executable is fetched,
  // then the checksums it is checked against.
  EXPECT_EQ(targets(f.server),
            (std::vector<std::string>{kMetadata, "/yt-dlp/yt-dlp/releases/download/2025.01.02/yt-dlp_linux",
                                      "/yt-dlp/yt-dlp/releases/download/2025.01.02/SHA2-256SUMS"}));
  for (const auto& request : f.server.requests()) EXPECT_EQ(request.headers.at("user-agent"), "Vantorix-Updater");

  f.server.clear_requests();
  auto second = update();
  EXPECT_EQ(second.out, "\"Already up-to-date\"\n");
  // The marker equals the published tag, so the update ends after the metadata and downloads
  // nothing.
  EXPECT_EQ(targets(f.server), std::vector<std::string>{kMetadata});
}

// The executable is present and differs from the published one. If the line break were compared as
// part of the marker, the versions would differ and "old" would be overwritten.
TEST_F(YtdlpUpdater, MarkerWithTrailingLineBreakIsCurrent) {
  ASSERT_TRUE(write_file_whole(folder / "yt-dlp", "old").ok());
  ASSERT_TRUE(write_file_whole(folder / "yt-dlp.version", "2025.01.02\n").ok());
  EXPECT_EQ(update().out, "\"Already up-to-date\"\n");
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), "old");
}

// The marker alone would say "2025.01.02 is installed"; without the executable beside it, it does
// not count.
TEST_F(YtdlpUpdater, MarkerWithoutExecutableLeadsToDownload) {
  ASSERT_TRUE(write_file_whole(folder / "yt-dlp.version", "2025.01.02").ok());
  EXPECT_EQ(update().out, "\"Updated successfully to version 2025.01.02\"\n");
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), binary);
}

TEST_F(YtdlpUpdater, MetadataFailuresComeAfterProvisioningAndItsDiagnosticLines) {
  // With the tools gone, provisioning has to download them, and the server has no routes for their
  // archives, so each attempt ends in a 404.
  for (const char* name : {"ffmpeg", "ffprobe", "aria2c"}) fs::remove(folder / name);
  ScopedEnv aria2c_digest("PLENATRIX_ARIA2C_SHA256", std::string(64, 'b'));
  struct Case {
    Route metadata;
    std::string error;
  };
  // The tag becomes part of the download path, so one with "../" in it is refused while the
  // metadata is read, before a download path is built from it.
  std::vector<Case> cases = {
      {{403, "rate limited", {}, {}}, "GitHub API returned error: 403 Forbidden"},
      {{200, R"({"name":"no tag","assets":[]})", {}, {}}, "Failed to parse release JSON: missing field `tag_name`"},
      {{200, R"({"tag_name":"../../evil"})", {}, {}},
       "Failed to parse release JSON: `tag_name` is not a plain release tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    f.server.set(kMetadata, c.metadata);
    f.server.clear_requests();
    auto result = update();
    EXPECT_EQ(result.exit_code, 1);
    // The failed tools are reported but do not stop the update: the metadata is still requested,
    // and its error is the last line.
    EXPECT_EQ(result.err,
              "Failed to setup FFmpeg/FFprobe dependencies: Failed to download ffmpeg from GitHub: 404 Not Found\n"
              "Failed to setup aria2c dependency: Failed to download aria2c from GitHub: 404 Not Found\n" +
                  c.error + "\n");
    // ffprobe is skipped after ffmpeg failed; aria2c is still tried; the metadata comes last.
    EXPECT_EQ(targets(f.server), (std::vector<std::string>{std::string(ffmpeg_archive().archive_path),
                                                           std::string(aria2c_archive().archive_path), kMetadata}));
    EXPECT_FALSE(fs::exists(folder / "yt-dlp"));
  }
}

// A binary that SHA2-256SUMS does not vouch for is never written; the installed one and its marker stay.
TEST_F(YtdlpUpdater, BinaryIsRefusedUnlessSha256SumsVouchesForIt) {
  // The marker must differ from the published tag, or the update would end as current before it
  // reached the checksum check.
  ASSERT_TRUE(write_file_whole(folder / "yt-dlp", "installed").ok());
  ASSERT_TRUE(write_file_whole(folder / "yt-dlp.version", "2024.12.31").ok());
  std::string digest = sha256_hex(binary);
  struct Case {
    std::string sums;
    std::string error;
  };
  // In order: a well-formed digest of other bytes; 64 characters of which two are not hexadecimal;
  // a digest of 63 characters; and the right digest under other names. The last row shows that the
  // name has to match whole, as "yt-dlp_linux_aarch64" begins with the wanted name and "yt-dlp" is
  // the beginning of it.
  std::vector<Case> cases = {
      {sha256_hex("other bytes") + "  yt-dlp_linux\n", "Failed to verify yt-dlp binary: checksum mismatch..."},
      {"zz" + digest.substr(2) + "  yt-dlp_linux\n",
       "Failed to verify yt-dlp binary: SHA2-256SUMS holds no valid digest for yt-dlp_linux"},
      {digest.substr(1) + "  yt-dlp_linux\n",
       "Failed to verify yt-dlp binary: SHA2-256SUMS holds no valid digest for yt-dlp_linux"},
      {digest + "  yt-dlp_linux_aarch64\n" + digest + "  yt-dlp\n",
       "Failed to verify yt-dlp binary: SHA2-256SUMS lists no yt-dlp_linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sums);
    publish("2025.01.02", binary, c.sums);
    auto result = update();
    EXPECT_EQ(result.exit_code, 1);
    std::string expected = c.error;
    // An expected error ending in "..." is compared as a prefix after the three dots are cut off.
    // The checksum mismatch message goes on with both digests, which are checked in full in the
    // nightly test.
    if (expected.ends_with("...")) {
      expected.resize(expected.size() - 3);
      EXPECT_TRUE(result.err.starts_with(expected)) << result.err;
    } else {
      EXPECT_EQ(result.err, expected + "\n");
    }
    EXPECT_EQ(read_file(folder / "yt-dlp").value(), "installed");
    EXPECT_EQ(read_file(folder / "yt-dlp.version").value(), "2024.12.31");
  }
  // Only the checksum route is replaced; the metadata and the executable are still served, so the
  // failure comes from the missing checksums.
  f.server.set("/yt-dlp/yt-dlp/releases/download/2025.01.02/SHA2-256SUMS", Route{404, "", {}, {}});
  EXPECT_EQ(update().err, "Failed to verify yt-dlp binary: cannot fetch SHA2-256SUMS: HTTP 404 Not Found\n");
  // A line with the star of binary mode is accepted.
  publish("2025.01.02", binary, digest + " *yt-dlp_linux\n");
  // The refusals before left the marker at 2024.12.31, so this run still sees a new version and
  // installs it.
  EXPECT_EQ(update().out, "\"Updated successfully to version 2025.01.02\"\n");
}

TEST_F(YtdlpUpdater, ConnectionDroppedMidBodyLeavesInstalledBinary) {
  ASSERT_TRUE(write_file_whole(folder / "yt-dlp", "installed").ok());
  std::string big(200000, 'y');
  // The route gets 50000 bytes of body but the full size of 200000, so the connection ends with
  // three quarters of the body outstanding.
  f.server.set("/yt-dlp/yt-dlp/releases/download/2025.01.02/yt-dlp_linux",
               Route{200, big.substr(0, 50000), {}, big.size()});
  auto result = update();
  EXPECT_TRUE(result.err.starts_with("Failed to read yt-dlp bytes: ")) << result.err;
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), "installed");
  // The exact list shows that no partial download stays behind and that no marker is written for a
  // version that was not installed.
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"aria2c", "deno", "ffmpeg", "ffprobe", "yt-dlp"}));
}

// The nightly channel reads the nightly builds' repository through the same release service and download host,
// and installs its build only when that release's SHA2-256SUMS vouches for it; back on stable, the stable
// release is installed again.
TEST_F(YtdlpUpdater, NightlyChannelInstallsTheNightlyBuildOnlyWhenItsDigestMatches) {
  ASSERT_TRUE(write_file_whole(folder / "yt-dlp", "installed").ok());
  ASSERT_TRUE(write_file_whole(folder / "yt-dlp.version", "2024.12.31").ok());
  // The test writes the choice itself; the processes started by `update()` read it from the same
  // data folder.
  ASSERT_TRUE(write_ytdlp_channel(YtdlpChannel::Nightly).ok());
  const std::string nightly = "#!/bin/sh\necho 2025.01.03.232811\n";

  publish_nightly(nightly, sha256_hex("other bytes") + "  yt-dlp_linux\n");
  auto refused = update();
  EXPECT_EQ(refused.exit_code, 1);
  // The expected digest, the one in the checksum file, comes first and the digest of the received
  // bytes second.
  EXPECT_TRUE(refused.err.starts_with("Failed to verify yt-dlp binary: checksum mismatch (expected SHA-256 " +
                                      sha256_hex("other bytes") + ", received " + sha256_hex(nightly) + ")"))
      << refused.err;
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), "installed");
  EXPECT_EQ(read_file(folder / "yt-dlp.version").value(), "2024.12.31");
  // The stable repository is not asked at all while the nightly channel is chosen.
  EXPECT_EQ(targets(f.server), (std::vector<std::string>{kNightlyMetadata, kNightlyRelease + "/yt-dlp_linux",
                                                         kNightlyRelease + "/SHA2-256SUMS"}));

  // The tag is the same as in the refused attempt. The refusal left the old marker in place, so
  // the update tries again instead of taking the build as installed.
  publish_nightly(nightly, sha256_hex(nightly) + "  yt-dlp_linux\n");
  f.server.clear_requests();
  auto installed = update();
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.out, "\"Updated successfully to version 2025.01.03.232811\"\n");
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), nightly);
  EXPECT_EQ(read_file(folder / "yt-dlp.version").value(), kNightlyTag);
  EXPECT_EQ(targets(f.server), (std::vector<std::string>{kNightlyMetadata, kNightlyRelease + "/yt-dlp_linux",
                                                         kNightlyRelease + "/SHA2-256SUMS"}));
  f.server.clear_requests();
  EXPECT_EQ(update().out, "\"Already up-to-date\"\n");
  EXPECT_EQ(targets(f.server), std::vector<std::string>{kNightlyMetadata});

  ASSERT_TRUE(write_ytdlp_channel(YtdlpChannel::Stable).ok());
  f.server.clear_requests();
  // The marker now holds 2025.01.03.232811 and the stable tag is 2025.01.02. The older release is
  // installed all the same, because the update asks whether the two differ, not which is newer.
  EXPECT_EQ(update().out, "\"Updated successfully to version 2025.01.02\"\n");
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), binary);
  EXPECT_EQ(targets(f.server).front(), kMetadata);
}

// set_ytdlp_channel answers at once and the update it starts installs the new channel's build in the
// background; the choice is kept in config.json and shown by get_engine_status.
TEST_F(YtdlpUpdater, ChangingTheChannelStartsAnUpdateWithoutWaitingForIt) {
  const std::string nightly = "#!/bin/sh\necho 2025.01.03.232811\n";
  publish_nightly(nightly, sha256_hex(nightly) + "  yt-dlp_linux\n", /*held=*/true);
  InProcessHost host;
  // Nothing has been chosen yet, so this is the default channel.
  EXPECT_EQ(host.call("get_ytdlp_channel", nlohmann::json::object()).value(), "stable");
  // Kept to compare with later: a changed "lastUpdate" is how the test learns that the background
  // update has ended.
  auto before = host.call("get_engine_status", nlohmann::json::object());
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before->at("channel"), "stable");

  auto refused = host.call("set_ytdlp_channel", {{"value", "beta"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Unknown yt-dlp channel: beta");
  EXPECT_EQ(refused.code(), ErrorCode::InvalidArgument);
  // The refused value leaves no trace in the settings file.
  EXPECT_EQ(read_file(data_folder() / "config.json").value(), R"({"embed_metadata":true})");

  // The nightly build is held back by the server, so this reply came before the update could end.
  auto set = host.call("set_ytdlp_channel", {{"value", "nightly"}});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(*set, "nightly");
  // The choice is added beside the setting that was already there, which keeps its value.
  EXPECT_EQ(read_file(data_folder() / "config.json").value(), R"({"embed_metadata":true,"ytdlp_channel":"nightly"})");
  // The update runs in the background, so the test waits until it asks for the executable. From
  // then on it is stuck at the held route, which makes the next check meaningful.
  ASSERT_TRUE(eventually([&] { return requested(kNightlyRelease + "/yt-dlp_linux"); }));
  EXPECT_FALSE(fs::exists(folder / "yt-dlp"));
  f.server.release_held();
  // The last update is the host process's; it changes when the update the channel started ends.
  ASSERT_TRUE(eventually([&] {
    auto status = host.call("get_engine_status", nlohmann::json::object());
    return status.ok() && status->at("lastUpdate") != before->at("lastUpdate");
  }));
  auto status = host.call("get_engine_status", nlohmann::json::object());
  EXPECT_EQ(status->at("lastUpdate").at("message"), "Updated successfully to version 2025.01.03.232811");
  EXPECT_EQ(status->at("channel"), "nightly");
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), nightly);
  EXPECT_EQ(host.call("get_ytdlp_channel", nlohmann::json::object()).value(), "nightly");
  // The update the change started took its build from the nightly release; the stable executable
  // was not fetched on the way.
  EXPECT_FALSE(requested("/yt-dlp/yt-dlp/releases/download/2025.01.02/yt-dlp_linux"));
}

// An update that was fetching the stable release when the user chose nightly installs the nightly build
// instead, so whichever update ends last leaves the chosen channel's build in place.
TEST_F(YtdlpUpdater, AChannelChangeDuringAnUpdateLeavesTheNewChannelsBuild) {
  const std::string nightly = "#!/bin/sh\necho 2025.01.03.232811\n";
  publish_nightly(nightly, sha256_hex(nightly) + "  yt-dlp_linux\n");
  // The last field holds the answer back, so the stable update stops in the middle of its download
  // until `release_held()`.
  f.server.set("/yt-dlp/yt-dlp/releases/download/2025.01.02/yt-dlp_linux", Route{200, binary, {}, {}, true});
  InProcessHost host;
  // The future lets the test thread go on while the host's runtime carries the stable update.
  auto stable_update = boost::asio::co_spawn(
      host.runtime().context().executor,
      invoke(host.runtime().context(), "update_ytdlp_binary", nlohmann::json::object()), boost::asio::use_future);
  // The channel may change only after this request; earlier, the first update could read the new
  // channel from the start and the overlap would not be tested.
  ASSERT_TRUE(eventually([&] { return requested("/yt-dlp/yt-dlp/releases/download/2025.01.02/yt-dlp_linux"); }));

  ASSERT_TRUE(host.call("set_ytdlp_channel", {{"value", "nightly"}}).ok());
  // The nightly build arrives while the stable download is still held, so the second update does
  // not wait for the first to end.
  ASSERT_TRUE(eventually([&] {
    auto installed = read_file(folder / "yt-dlp");
    return installed.ok() && *installed == nightly;
  }));
  // Released only now, so that the stable update is the last to end, the order in which it could
  // overwrite the nightly build.
  f.server.release_held();
  Reply first = stable_update.get();
  ASSERT_TRUE(first.ok()) << first.error();
  // After its download the first update follows the newly chosen channel, finds the nightly marker
  // equal to the nightly tag and has nothing left to install.
  EXPECT_EQ(*first, "Already up-to-date");
  EXPECT_EQ(read_file(folder / "yt-dlp").value(), nightly);
  EXPECT_EQ(read_file(folder / "yt-dlp.version").value(), kNightlyTag);
}

}  // namespace
}  // namespace plenatrix::testing
