// The self-update tests' pieces: an Ed25519 publisher key, .tar.gz packages built in memory, and the host
// started headless from an install folder and talked to over its loopback listener.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/spawn.h"

namespace plenatrix::testing {

namespace beast_http = boost::beast::http;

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
inline std::string make_package(const std::vector<std::pair<std::string, std::string>>& files) {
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
  explicit RunningHost(const std::filesystem::path& executable) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    testing::SpawnOptions options;
    options.in = options.err = testing::StreamTo::inherit();
    options.out = testing::StreamTo::descriptor(fds[1]);
    pid_ = testing::spawn_process({executable.string(), "--headless"}, options);
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start the host");
    }
    out_ = fds[0];
    if (!read_address()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ::close(out_);
      throw std::runtime_error("the host printed no address line");
    }
  }

  // Reads standard output up to the next address line and talks to that host from then on: the first
  // one, or the one a self-update started, which writes to the same output. False when the output ended.
  bool read_address() {
    // The services may announce themselves first; the address line is the one that matters.
    std::string line;
    while (line.find("Plenatrix UI: ") == std::string::npos) {
      line.clear();
      char c;
      ssize_t n = 0;
      while ((n = ::read(out_, &c, 1)) == 1 && c != '\n') line += c;
      if (n != 1) return false;
    }
    auto at = line.find("http://127.0.0.1:");
    auto port_text = line.substr(at + 17);
    port_ = static_cast<unsigned short>(std::stoi(port_text));
    token_ = line.substr(line.find("token=") + 6);
    return true;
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
    return exchange(beast_http::verb::post, "/invoke/" + command, args.dump());
  }

  // GETs a JSON document of the host (such as /page-settings.json); nullopt when none came.
  std::optional<nlohmann::json> get(const std::string& target) { return exchange(beast_http::verb::get, target, ""); }

  // The exit code once the process has ended (blocks until then).
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  std::optional<nlohmann::json> exchange(beast_http::verb verb, const std::string& target, const std::string& body) {
    try {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
      beast_http::request<beast_http::string_body> request{verb, target, 11};
      request.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port_));
      request.set("X-Plenatrix-Token", token_);
      if (verb == beast_http::verb::post) {
        request.set(beast_http::field::content_type, "application/json");
        request.body() = body;
      }
      request.prepare_payload();
      beast_http::write(socket, request);
      boost::beast::flat_buffer buffer;
      beast_http::response<beast_http::string_body> response;
      beast_http::read(socket, buffer, response);
      return nlohmann::json::parse(response.body());
    } catch (const boost::system::system_error&) {
      return std::nullopt;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  unsigned short port_ = 0;
  std::string token_;
  bool exited_ = false;
};

// Waits for a file that another process writes; gives up after a generous bound.
inline bool appears(const std::filesystem::path& file) {
  for (int i = 0; i < 600 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return std::filesystem::exists(file);
}

}  // namespace plenatrix::testing
