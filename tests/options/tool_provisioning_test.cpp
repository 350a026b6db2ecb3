// Provisioning of ffmpeg, ffprobe and aria2c against a loopback release server: what is fetched, what is
// refused, and that the tool folder never keeps a partial file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/file_io.h"
#include "options/package_verification.h"
#include "options/tool_provisioning.h"
#include "options/updater_client.h"
#include "tests/options/release_fixture.h"

namespace plenatrix::testing {
namespace {

namespace fs = std::filesystem;

// The member order matters: folder is initialised from f, so f must be declared first. digests
// comes last and is therefore destroyed first, ending the environment settings while the fixture
// still exists.
class ToolProvisioning : public ::testing::Test {
 protected:
  ReleaseFixture f;
  fs::path folder = f.home.tool_folder();

  // Serves `archive` for the tool and configures its digest (of `digest_of`, default the archive itself).
  void serve(const ToolArchive& tool, const std::string& archive, std::optional<std::string> digest_of = {}) {
    // The last Route field here is the length the server announces. Left unset it matches the
    // body; RefusalsLeaveNothingBehind sets it larger to imitate a broken or oversized transfer.
    f.server.set(std::string(tool.archive_path), Route{200, archive, {}, std::nullopt});
    configure_digest(tool, sha256_hex(digest_of.value_or(archive)));
  }
  // Sets the tool's expected digest through the environment, under its digest_setting in upper
  // case after the PLENATRIX_ prefix. It publishes nothing, so tests that need their own route
  // call it directly instead of serve().
  void configure_digest(const ToolArchive& tool, const std::string& digest) {
    std::string variable = "PLENATRIX_" + std::string(tool.digest_setting);
    // std::toupper is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (auto& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The object must outlive this call, since the setting lasts only as long as it does; the
    // vector keeps it until the test ends.
    digests.push_back(std::make_unique<ScopedEnv>(variable, digest));
  }
  // Runs the single-archive step alone, without the checks for an installed or system copy that
  // ensure_ffmpeg_ffprobe makes first. The client check is an EXPECT because ASSERT macros return
  // void and cannot be used in a function returning Status.
  Status install(const ToolArchive& tool) {
    auto client = UpdaterClient::build();
    EXPECT_TRUE(client.ok());
    return run_task(install_tool_from_zip(*client, folder, tool));
  }
  std::vector<std::unique_ptr<ScopedEnv>> digests;
};

// The files are empty and could not pass for working tools, so success without a request shows
// that presence alone decides.
TEST_F(ToolProvisioning, PresentToolsAreNeitherFetchedNorExamined) {
  for (const char* name : {"ffmpeg", "ffprobe", "aria2c"}) ASSERT_TRUE(write_file_whole(folder / name, "").ok());
  EXPECT_TRUE(run_task(ensure_ffmpeg_ffprobe(folder)).ok());
  EXPECT_TRUE(run_task(ensure_aria2c(folder)).ok());
  EXPECT_TRUE(f.server.requests().empty());
}

TEST_F(ToolProvisioning, EntryInsideAFolderIsWrittenFlatAndExecutable) {
  std::string program = "#!/bin/sh\necho aria2c\n";
  // The folder entry and the README must both be passed over. The program is recognised by the
  // last part of its path, and that part alone becomes the file name.
  serve(aria2c_archive(),
        make_zip({{"aria2-1.37.0/", ""}, {"aria2-1.37.0/README", "docs"}, {"aria2-1.37.0/aria2c", program}}));
  ASSERT_TRUE(run_task(ensure_aria2c(folder)).ok());
  EXPECT_EQ(read_file(folder / "aria2c").value(), program);
  EXPECT_EQ(fs::status(folder / "aria2c").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"aria2c"});
  auto seen = f.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, aria2c_archive().archive_path);
  EXPECT_EQ(seen[0].headers["user-agent"], "Vantorix-Updater");
}

// Both names would leave the folder if joined to it as they stand. Because only the last component
// is used, the contents land as plain ffmpeg and ffprobe inside the folder.
TEST_F(ToolProvisioning, EntryNamesCannotPlaceFilesOutsideTheToolFolder) {
  serve(ffmpeg_archive(), make_zip({{"../../ffmpeg", "evil-relative", false, false}}));
  serve(ffprobe_archive(), make_zip({{"/tmp/abs/ffprobe", "evil-absolute"}}));
  ASSERT_TRUE(run_task(ensure_ffmpeg_ffprobe(folder)).ok());
  EXPECT_EQ(read_file(folder / "ffmpeg").value(), "evil-relative");
  EXPECT_EQ(read_file(folder / "ffprobe").value(), "evil-absolute");
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  // This is where "../../ffmpeg" would resolve, counted from the tool folder.
  EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "ffmpeg"));
}

TEST_F(ToolProvisioning, RedirectsAreFollowed) {
  std::string archive = make_zip({{"ffmpeg", "binary"}});
  // The Location has no host, so the client must resolve it against the address it first asked
  // for.
  f.server.set(std::string(ffmpeg_archive().archive_path), Route{302, "", {{"Location", "/mirror/ffmpeg.zip"}}, {}});
  f.server.set("/mirror/ffmpeg.zip", Route{200, archive, {}, {}});
  // The digest is that of the bytes at the end of the redirect. serve() cannot be used here, as it
  // would put the archive on the first path and replace the redirect.
  configure_digest(ffmpeg_archive(), sha256_hex(archive));
  ASSERT_TRUE(install(ffmpeg_archive()).ok());
  EXPECT_EQ(read_file(folder / "ffmpeg").value(), "binary");
}

TEST_F(ToolProvisioning, A404StopsBeforeFfprobeAndAria2cIsStillTried) {
  // No archive is served, so the value is never compared. It only has to be well formed, 64 hex
  // digits, to let each tool get as far as its request.
  configure_digest(ffmpeg_archive(), std::string(64, 'a'));
  configure_digest(ffprobe_archive(), std::string(64, 'a'));
  configure_digest(aria2c_archive(), std::string(64, 'a'));
  auto media = run_task(ensure_ffmpeg_ffprobe(folder));
  ASSERT_FALSE(media.ok());
  EXPECT_EQ(media.error(), "Failed to download ffmpeg from GitHub: 404 Not Found");
  EXPECT_EQ(media.code(), ErrorCode::Network);
  auto aria2c = run_task(ensure_aria2c(folder));
  EXPECT_EQ(aria2c.error(), "Failed to download aria2c from GitHub: 404 Not Found");
  // ffprobe has a digest too, yet its path is missing here: the failure of ffmpeg ended that call
  // before its second download.
  EXPECT_EQ(targets(f.server), (std::vector<std::string>{std::string(ffmpeg_archive().archive_path),
                                                         std::string(aria2c_archive().archive_path)}));
  EXPECT_TRUE(folder_names(folder).empty());
}

// Every refusal leaves the tool folder exactly as empty as it was.
TEST_F(ToolProvisioning, RefusalsLeaveNothingBehind) {
  std::string good = make_zip({{"ffmpeg", std::string(100000, 'x')}});
  // The last flag turns compression off, so the payload appears in the archive as plain text and
  // find() below can locate it.
  std::string stored = make_zip({{"ffmpeg", "PAYLOAD-PAYLOAD", false, false}});
  std::string damaged = stored;
  damaged[damaged.find("PAYLOAD-PAYLOAD")] = 'Q';  // the stored bytes no longer match their CRC-32
  struct Case {
    const char* what;
    Route route;
    // An unset value and an empty one differ: unset means the digest of the served body, while the
    // empty string of the "no digest" case is configured as it is.
    std::optional<std::string> digest;   // default: the served body's own digest
    std::string expected;                // the error text, or its beginning when it ends in "..."
    ErrorCode code = ErrorCode::Failed;  // network failures are told apart from refusals
  };
  // The first cases and the damaged entry use the body's own digest, so they pass the checksum and
  // fail in the zip code. "cut mid-body" announces the full size but sends half. "2 GB announced"
  // sends 1000 bytes but claims 2147483648, four times the limit of 536870912. Both carry the
  // digest of the whole archive, so the transfer itself is what fails. The redirect points to its
  // own path and never reaches a body.
  std::vector<Case> cases = {
      {"not a zip", {200, "plain text, no archive", {}, {}}, {}, "Failed to parse zip for ffmpeg: Not a zip archive"},
      {"no entry",
       {200, make_zip({{"bin/ffprobe", "x"}, {"README", "y"}}), {}, {}},
       {},
       "ffmpeg binary not found in zip archive"},
      {"encrypted first",
       {200, make_zip({{"other", "secret data", true}, {"ffmpeg", "binary"}}), {}, {}},
       {},
       "Failed to get zip file index: No password provided"},
      {"digest mismatch",
       {200, good, {}, {}},
       sha256_hex("something else"),
       "Checksum mismatch for ffmpeg-6.1-linux-64.zip..."},
      {"no digest",
       {200, good, {}, {}},
       std::string(),
       "No SHA-256 digest is configured for ffmpeg-6.1-linux-64.zip..."},
      {"bad crc", {200, damaged, {}, {}}, {}, "Failed to extract file: CRC error"},
      {"cut mid-body",
       {200, good.substr(0, good.size() / 2), {}, good.size()},
       sha256_hex(good),
       "Failed to read ffmpeg bytes: ...",
       ErrorCode::Network},
      {"2 GB announced",
       {200, good.substr(0, 1000), {}, std::uint64_t{2} << 30},
       sha256_hex(good),
       "Failed to read ffmpeg bytes: the response body exceeds the limit of 536870912 bytes",
       ErrorCode::Network},
      {"redirect loop",
       {302, "", {{"Location", std::string(ffmpeg_archive().archive_path)}}, {}},
       std::string(64, 'a'),
       "Failed to download ffmpeg: Maximum (10) redirects followed",
       ErrorCode::Network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.server.set(std::string(ffmpeg_archive().archive_path), c.route);
    configure_digest(ffmpeg_archive(), c.digest.value_or(sha256_hex(c.route.body)));
    auto result = install(ffmpeg_archive());
    ASSERT_FALSE(result.ok());
    std::string expected = c.expected;
    if (expected.ends_with("...")) {
      expected.resize(expected.size() - 3);
      EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
    } else {
      EXPECT_EQ(result.error(), expected);
    }
    // Compared by name so that a failed check prints words.
    EXPECT_EQ(error_code_name(result.code()), error_code_name(c.code));
    // This also keeps the cases independent, since each one starts from the empty folder the
    // previous one left.
    EXPECT_TRUE(folder_names(folder).empty());
  }
}

TEST_F(ToolProvisioning, WithoutADigestNothingIsRequested) {
  // The digest is looked up before the download, so the refusal costs no request, unlike a
  // mismatch, which shows only after the archive has arrived.
  configure_digest(aria2c_archive(), "");
  auto result = run_task(ensure_aria2c(folder));
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(f.server.requests().empty());
}

TEST_F(ToolProvisioning, ASystemCopyOnTheSearchPathIsLinkedWithoutDownloading) {
  // The two system copies differ in their permissions: ffmpeg may be executed, ffprobe is written
  // without that request. ffmpeg also gets no route, so a download of it could not succeed.
  ASSERT_TRUE(write_file_whole(f.search_dir / "ffmpeg", "#!/bin/sh\n", static_cast<fs::perms>(0755)).ok());
  ASSERT_TRUE(write_file_whole(f.search_dir / "ffprobe", "not executable").ok());
  // A link left behind to a copy that is gone does not count as installed.
  fs::create_symlink(f.home.root() / "removed-ffmpeg", folder / "ffmpeg");
  // Only ffprobe is served, as it is the one tool expected to be downloaded.
  serve(ffprobe_archive(), make_zip({{"ffprobe", "downloaded"}}));

  ASSERT_TRUE(run_task(ensure_ffmpeg_ffprobe(folder)).ok());
  EXPECT_TRUE(fs::is_symlink(folder / "ffmpeg"));
  EXPECT_EQ(fs::read_symlink(folder / "ffmpeg"), f.search_dir / "ffmpeg");
  EXPECT_FALSE(fs::is_symlink(folder / "ffprobe"));  // the copy on the path cannot be run
  EXPECT_EQ(read_file(folder / "ffprobe").value(), "downloaded");
  EXPECT_EQ(targets(f.server), std::vector<std::string>{std::string(ffprobe_archive().archive_path)});
}

// Writing a tool replaces a dangling link in the folder; it never creates the file the link points to.
TEST_F(ToolProvisioning, WritingReplacesALinkInsteadOfWritingThroughIt) {
  fs::path pointed_at = f.home.root() / "would-be-created";
  // The target does not exist, so opening folder/ffmpeg for writing in the ordinary way would
  // follow the link and create it. The last check of this test would then find that file.
  fs::create_symlink(pointed_at, folder / "ffmpeg");
  serve(ffmpeg_archive(), make_zip({{"ffmpeg", "new tool"}}));
  // install() is used because ensure_ffmpeg_ffprobe would go on to ffprobe, which is not served
  // here.
  ASSERT_TRUE(install(ffmpeg_archive()).ok());
  EXPECT_FALSE(fs::is_symlink(folder / "ffmpeg"));
  EXPECT_EQ(read_file(folder / "ffmpeg").value(), "new tool");
  EXPECT_FALSE(fs::exists(pointed_at));
}

}  // namespace
}  // namespace plenatrix::testing
