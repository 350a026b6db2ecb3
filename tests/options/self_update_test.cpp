// perform_self_update end to end: a copy of the built host in a temporary install folder takes a signed
// package from a loopback release server, installs the executable in it and hands over to it.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>

#include "core/file_io.h"
#include "core/tool_runner.h"
#include "tests/options/release_fixture.h"

extern char** environ;

namespace plenatrix::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

constexpr const char* kPackagePath =
    "/brindlewick/Vantorix-Releases/releases/download/v9.0.0/Vantorix-9.0.0-linux-x86_64.tar.gz";

struct SigningKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  SigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
      throw std::runtime_error("Ed25519 key generation failed");
    key.reset(made);
  }
  std::string public_hex() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) text += {kHex[raw[i] >> 4], kHex[raw[i] & 0xF]};
    return text;
  }
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    size_t length = signature.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
      throw std::runtime_error("signing failed");
    return signature;
  }
};

// A .tar.gz holding the given regular files, each with mode 0755.
std::string make_package(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string buffer(1 << 20, '\0');
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& [name, data] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_write_header(writer, entry);
    archive_write_data(writer, data.data(), data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  buffer.resize(used);
  return buffer;
}

// The host started headless from its install folder, with its standard output read for the address line.
class RunningHost {
 public:
  explicit RunningHost(const fs::path& executable) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program = executable.string(), flag = "--headless";
    char* argv[] = {program.data(), flag.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start the host");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    // The services may announce themselves first; the address line is the one that matters.
    std::string line;
    while (line.find("Plenatrix UI: ") == std::string::npos) {
      line.clear();
      char c;
      ssize_t n = 0;
      while ((n = ::read(out_, &c, 1)) == 1 && c != '\n') line += c;
      if (n != 1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
        throw std::runtime_error("the host printed no address line");
      }
    }
    auto at = line.find("http://127.0.0.1:");
    auto port_text = line.substr(at + 17);
    port_ = static_cast<unsigned short>(std::stoi(port_text));
    token_ = line.substr(line.find("token=") + 6);
  }
  ~RunningHost() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // POSTs /invoke/COMMAND; the reply envelope, or nullopt when the connection ended without one.
  std::optional<nlohmann::json> invoke(const std::string& command, const nlohmann::json& args) {
    try {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
      http::request<http::string_body> request{http::verb::post, "/invoke/" + command, 11};
      request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
      request.set("X-Plenatrix-Token", token_);
      request.set(http::field::content_type, "application/json");
      request.body() = args.dump();
      request.prepare_payload();
      http::write(socket, request);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> response;
      http::read(socket, buffer, response);
      return nlohmann::json::parse(response.body());
    } catch (const boost::system::system_error&) {
      return std::nullopt;
    }
  }

  // The exit code once the process has ended (blocks until then).
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  unsigned short port_ = 0;
  std::string token_;
  bool exited_ = false;
};

// Waits for a file that another process writes; gives up after a generous bound.
bool appears(const fs::path& file) {
  for (int i = 0; i < 600 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fs::exists(file);
}

class SelfUpdate : public ::testing::Test {
 protected:
  ReleaseFixture f;
  SigningKey publisher;
  fs::path install = f.home.root() / "opt" / "plenatrix";
  fs::path executable = install / "plenatrix";
  fs::path record = f.home.root() / "stand-in-started";
  fs::path package_file = f.home.temp() / "Vantorix_setup_latest.tar.gz";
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
    key = std::make_unique<ScopedEnv>("PLENATRIX_UPDATE_PUBLIC_KEY", publisher.public_hex());
  }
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
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(folder_names(install), std::vector<std::string>{"plenatrix"});  // README is not unpacked
  EXPECT_EQ(read_file(package_file).value(), package);
  auto seen = f.server.requests();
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
  EXPECT_TRUE(host.invoke("get_config_download_dir", nlohmann::json::object()).has_value());
  EXPECT_EQ(read_file(executable).value(), original);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(SelfUpdate, FailuresLeaveTheInstallationAsItWas) {
  std::string package = make_package({{"plenatrix", stand_in}});
  std::string signature = publisher.sign(package);
  std::string tampered = package;
  tampered[tampered.size() / 2] ^= 0x01;
  std::string unsigned_package = make_package({{"bin/plenatrix", stand_in}});
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> signature;
    std::string error;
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
  auto unparsable = call_installed({{"downloadUrl", "not a url"}});
  EXPECT_TRUE(unparsable.err.starts_with("Failed to send request: ")) << unparsable.err;
  ScopedEnv no_key("PLENATRIX_UPDATE_PUBLIC_KEY", "");
  f.server.clear_requests();
  auto refused = call_installed(arguments());
  EXPECT_EQ(refused.err, "Self-update is not possible: no publisher key is configured (PLENATRIX_UPDATE_PUBLIC_KEY)\n");
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_EQ(read_file(executable).value(), original);
}

}  // namespace
}  // namespace plenatrix::testing
