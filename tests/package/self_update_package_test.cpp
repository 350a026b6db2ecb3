// Self-update with the real release packages: the executable of `make package`'s tarball, installed in a
// temporary folder, takes the newer package (the same build with the next version) signed by
// tools/sign-release from the loopback release server, installs only its executable and starts it again.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/tool_runner.h"
#include "tests/options/release_fixture.h"
#include "tests/options/self_update_host.h"

namespace plenatrix::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNextVersion = PLENATRIX_NEXT_VERSION;
const std::string kPackagePath = "/brindlewick/Vantorix-Releases/releases/download/v" + kNextVersion + "/Plenatrix-" +
                                 kNextVersion + "-linux-x86_64.tar.gz";

// Runs a program to its end; the fixture's search path is an empty folder, so the system's is given here.
RunResult run(const std::string& program, const std::vector<std::string>& args) {
  auto result = run_blocking(ToolRequest{program, args, {{"PATH", "/usr/bin:/bin"}}});
  if (!result) throw std::runtime_error(program + ": " + result.error());
  return *result;
}

// The one process running `executable`, by its /proc entry; 0 when there is none.
pid_t process_of(const fs::path& executable) {
  pid_t found = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "exe", ec) == executable) found = static_cast<pid_t>(std::stoi(name));
  }
  return found;
}

class PackageSelfUpdate : public ::testing::Test {
 protected:
  ReleaseFixture f;
  fs::path install = f.home.root() / "opt" / "plenatrix";
  fs::path executable = install / "plenatrix";
  fs::path scratch = f.home.root() / "scratch";
  fs::path next_package = scratch / fs::path(PLENATRIX_NEXT_TARBALL).filename();
  std::string installed_bytes;
  std::string next_executable;
  std::unique_ptr<ScopedEnv> key;
  ScopedEnv receiver_port{"PLENATRIX_LINK_RECEIVER_PORT", std::to_string(f.server.port())};

  void SetUp() override {
    fs::create_directories(install);
    fs::create_directories(scratch / "next");
    // The installed copy is the current package's executable.
    auto unpacked = run("/bin/tar", {"-xzf", PLENATRIX_TARBALL, "-C", install.string(), "plenatrix"});
    ASSERT_TRUE(unpacked.success()) << unpacked.err_text();
    installed_bytes = read_file(executable).value();
    fs::copy_file(PLENATRIX_NEXT_TARBALL, next_package);
    ASSERT_TRUE(
        run("/bin/tar", {"-xzf", next_package.string(), "-C", (scratch / "next").string(), "plenatrix"}).success());
    next_executable = read_file(scratch / "next" / "plenatrix").value();

    // The publisher's key and tools/sign-release's signature, as a release is made.
    fs::path pem = scratch / "publisher.pem";
    ASSERT_TRUE(run("/usr/bin/openssl", {"genpkey", "-algorithm", "ed25519", "-out", pem.string()}).success());
    auto signed_package = run(PLENATRIX_SIGN_RELEASE, {next_package.string(), pem.string()});
    ASSERT_TRUE(signed_package.success()) << signed_package.err_text();
    std::string public_key = signed_package.out_text();
    ASSERT_EQ(public_key.size(), 65u) << public_key;
    public_key.pop_back();
    key = std::make_unique<ScopedEnv>("PLENATRIX_UPDATE_PUBLIC_KEY", public_key);
  }

  void publish(const std::string& package) {
    f.server.set(kPackagePath, Route{200, package, {}, {}});
    f.server.set(kPackagePath + ".sig", Route{200, read_file(next_package.string() + ".sig").value(), {}, {}});
  }
  nlohmann::json arguments() const { return {{"downloadUrl", f.server.origin() + kPackagePath}}; }
};

TEST_F(PackageSelfUpdate, TheInstalledPackageUpdatesToTheNextVersionAndRestartsWithTheSameArguments) {
  ASSERT_NE(kNextVersion, PLENATRIX_VERSION);
  publish(read_file(next_package).value());
  RunningHost host(executable);
  ASSERT_EQ(host.get("/page-settings.json").value().value("version", ""), PLENATRIX_VERSION);

  EXPECT_FALSE(host.invoke("perform_self_update", arguments()).has_value());  // the host is gone before replying
  EXPECT_EQ(host.wait_exit(), 0);
  // The new host writes to the same output: its address, then its version in the page's settings.
  ASSERT_TRUE(host.read_address());
  pid_t restarted = process_of(executable);
  ASSERT_NE(restarted, 0);
  EXPECT_EQ(host.get("/page-settings.json").value().value("version", ""), kNextVersion);
  auto cmdline = read_file("/proc/" + std::to_string(restarted) + "/cmdline");
  ::kill(restarted, SIGKILL);
  EXPECT_EQ(cmdline.value(), executable.string() + std::string("\0--headless\0", 12));

  // Only the executable was taken from the package; the desktop files and icons beside it were not.
  EXPECT_EQ(read_file(executable).value(), next_executable);
  EXPECT_EQ(folder_names(install), std::vector<std::string>{"plenatrix"});
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(run(executable.string(), {"--version"}).out_text(), kNextVersion + "\n");
}

TEST_F(PackageSelfUpdate, ATamperedPackageIsRefusedAndTheInstalledVersionStays) {
  std::string tampered = read_file(next_package).value();
  tampered[tampered.size() / 2] ^= 0x01;
  publish(tampered);

  auto refused = run(executable.string(), {"call", "perform_self_update", arguments().dump()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err_text(),
            "The update package failed its signature check and was deleted: the signature does not match the "
            "publisher key\n");
  EXPECT_EQ(read_file(executable).value(), installed_bytes);
  EXPECT_EQ(folder_names(install), std::vector<std::string>{"plenatrix"});
  EXPECT_EQ(run(executable.string(), {"--version"}).out_text(), std::string(PLENATRIX_VERSION) + "\n");
}

}  // namespace
}  // namespace plenatrix::testing
