// perform_self_update end to end: a copy of the built host in a temporary install folder takes a signed
// package from a loopback release server, installs the executable in it and hands over to it.
#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/tool_runner.h"
#include "tests/options/release_fixture.h"
#include "tests/options/self_update_host.h"

namespace plenatrix::testing {
namespace {

namespace fs = std::filesystem;

// The release server answers this path with the package and the same path plus ".sig" with its
// signature. The file name in the URL does not decide where the download is stored: the tests look
// for it under the fixed name in `package_file`.
constexpr const char* kPackagePath =
    "/brindlewick/Vantorix-Releases/releases/download/v9.0.0/Vantorix-9.0.0-linux-x86_64.tar.gz";

class SelfUpdate : public ::testing::Test {
 protected:
  ReleaseFixture f;
  SigningKey publisher;
  fs::path install = f.home.root() / "opt" / "plenatrix";
  fs::path executable = install / "plenatrix";
  fs::path record = f.home.root() / "stand-in-started";
  fs::path package_file = f.home.temp() / "Vantorix_setup_latest.tar.gz";
  // A shell script takes the place of the new executable. It writes its own path and then each
  // argument on a line of its own to a ".part" file and renames that, so a test that sees `record`
  // sees it whole.
  std::string stand_in = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + record.string() + ".part\"\n/bin/mv \"" +
                         record.string() + ".part\" \"" + record.string() + "\"\n";
  std::string original;
  std::unique_ptr<ScopedEnv> key;
  // The hosts started here must not hold the link receiver's usual port, which other tests use; the
  // release server's port is taken, so their receiver fails to bind and the host goes on without it.
  ScopedEnv receiver_port{"PLENATRIX_LINK_RECEIVER_PORT", std::to_string(f.server.port())};

  void SetUp() override {
    fs::create_directories(install);
    fs::copy_file(PLENATRIX_BINARY, executable);
    original = read_file(executable).value();
    // The key is held by pointer so that it can be set here and last until the fixture goes. It
    // must be in the environment before a test starts the installed copy.
    key = std::make_unique<ScopedEnv>("PLENATRIX_UPDATE_PUBLIC_KEY", publisher.public_hex());
  }
  // Without a signature, a ".sig" route from an earlier call stays as it was; a caller that wants
  // none has to replace the route itself.
  void publish(const std::string& package, std::optional<std::string> signature) {
    f.server.set(kPackagePath, Route{200, package, {}, {}});
    if (signature) f.server.set(std::string(kPackagePath) + ".sig", Route{200, *signature, {}, {}});
  }
  nlohmann::json arguments(const std::string& path = kPackagePath) const {
    return {{"downloadUrl", f.server.origin() + path}};
  }
  // `call perform_self_update` on the installed copy (never on the build's own executable).
  Invocation call_installed(const nlohmann::json& args) {
    auto result = run_blocking(ToolRequest{executable.string(), {"call", "perform_self_update", args.dump()}, {}});
    return Invocation{result->exit_code, result->out_text(), result->err_text()};
  }
};

TEST_F(SelfUpdate, SignedPackageReplacesTheExecutableAndStartsItWithTheSameArguments) {
  std::string package = make_package({{"README", "notes"}, {"plenatrix", stand_in}});
  publish(package, publisher.sign(package));
  RunningHost host(executable);

  EXPECT_FALSE(host.invoke("perform_self_update", arguments()).has_value());  // the host is gone before replying
  EXPECT_EQ(host.wait_exit(), 0);
  ASSERT_TRUE(appears(record));
  EXPECT_EQ(read_file(record).value(), executable.string() + "\n--headless\n");
  EXPECT_EQ(read_file(executable).value(), stand_in);
  // Masking with `perms::all` keeps the set-id and sticky bits in the comparison, so the mode has
  // to be exactly 0755.
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(folder_names(install), std::vector<std::string>{"plenatrix"});  // README is not unpacked
  EXPECT_EQ(read_file(package_file).value(), package);
  auto seen = f.server.requests();
  // One request is for the package and one for its signature.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["user-agent"], "Vantorix-Updater");
}

TEST_F(SelfUpdate, BadSignatureDeletesThePackageStartsNothingAndTheHostKeepsRunning) {
  std::string package = make_package({{"plenatrix", stand_in}});
  publish(package, SigningKey().sign(package));  // a valid signature, but not the publisher's
  RunningHost host(executable);

  auto reply = host.invoke("perform_self_update", arguments());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(
      reply->value("error", ""),
      "The update package failed its signature check and was deleted: the signature does not match the publisher key");
  EXPECT_FALSE(fs::exists(package_file));
  EXPECT_TRUE(host.running());
  // A second, unrelated command shows that the host still serves requests, not just that its
  // process exists.
  EXPECT_TRUE(host.invoke("get_config_download_dir", nlohmann::json::object()).has_value());
  EXPECT_EQ(read_file(executable).value(), original);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(SelfUpdate, FailuresLeaveTheInstallationAsItWas) {
  std::string package = make_package({{"plenatrix", stand_in}});
  std::string signature = publisher.sign(package);
  std::string tampered = package;
  // Flipping one bit keeps the length the same, so only the content disagrees with the signature.
  tampered[tampered.size() / 2] ^= 0x01;
  // Its case below signs this package with the publisher's key, so it passes the signature check
  // and fails later, because the executable lies in "bin/" instead of at the top level.
  std::string unsigned_package = make_package({{"bin/plenatrix", stand_in}});
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> signature;
    std::string error;
    // True only where the signature was accepted and the installation failed afterwards; a failed
    // signature check deletes the download.
    bool package_kept;
  };
  std::vector<Case> cases = {
      {"tampered", tampered, signature,
       "The update package failed its signature check and was deleted: the signature does not match the publisher key",
       false},
      {"no signature", package, std::nullopt,
       "The update package failed its signature check and was deleted: the signature could not be fetched: HTTP 404 "
       "Not Found",
       false},
      {"short signature", package, signature.substr(0, 32),
       "The update package failed its signature check and was deleted: the signature is not 64 bytes long", false},
      {"not at top level", unsigned_package, publisher.sign(unsigned_package),
       "Failed to install update: the package holds no plenatrix at its top level", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.body, c.signature);
    // The route still holds the signature from the "tampered" case, which is valid for this case's
    // intact package. Without the 404 the update would succeed.
    if (!c.signature) f.server.set(std::string(kPackagePath) + ".sig", Route{404, "", {}, {}});
    auto result = call_installed(arguments());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.error + "\n");
    EXPECT_EQ(fs::exists(package_file), c.package_kept);
    EXPECT_EQ(read_file(executable).value(), original);
    EXPECT_EQ(folder_names(install), std::vector<std::string>{"plenatrix"});
  }
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(SelfUpdate, DownloadFailuresAndAMissingKeyAreReported) {
  auto missing = call_installed(arguments("/nothing-here.tar.gz"));
  EXPECT_EQ(missing.err, "Download request failed with status: 404 Not Found\n");
  // Just the prefix is compared, as the rest of the message describes the particular URL error.
  auto unparsable = call_installed({{"downloadUrl", "not a url"}});
  EXPECT_TRUE(unparsable.err.starts_with("Failed to send request: ")) << unparsable.err;
  // This hides the fixture's key until the end of the test; an empty value counts as no key.
  ScopedEnv no_key("PLENATRIX_UPDATE_PUBLIC_KEY", "");
  f.server.clear_requests();
  auto refused = call_installed(arguments());
  EXPECT_EQ(refused.err, "Self-update is not possible: no publisher key is configured (PLENATRIX_UPDATE_PUBLIC_KEY)\n");
  // The missing key is noticed before anything is downloaded, so the server sees no request at
  // all.
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_EQ(read_file(executable).value(), original);
}

}  // namespace
}  // namespace plenatrix::testing
