// The host's data files when they are damaged or are no files at all: a damaged config.json is set aside with
// its bytes intact and the defaults used, and a FIFO at history.json or config.json never wedges the host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "tests/support/headless_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_plenatrix;
using testing::TestHome;

// The JSON envelope the page's listener answers for one invocation.
json invoke(const testing::HeadlessHost& host, const std::string& command, const std::string& body = "{}") {
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  std::string reply = testing::raw_http(
      host.port(), "POST /invoke/" + command + " HTTP/1.1\r\nHost: " + local +
                       "\r\nConnection: close\r\nContent-Type: application/json\r\nX-Plenatrix-Token: " + host.token() +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto start = reply.find("\r\n\r\n");
  if (start == std::string::npos) return json("no answer");
  return json::parse(reply.substr(start + 4), nullptr, false);
}

// The value of a command that succeeded.
json invoke_ok(const testing::HeadlessHost& host, const std::string& command) {
  json envelope = invoke(host, command);
  EXPECT_TRUE(envelope.is_object() && envelope.contains("ok")) << command << ": " << envelope.dump();
  return envelope.is_object() ? envelope.value("ok", json("no value")) : envelope;
}

void place(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(write_file_whole(file, bytes));
}

// Whatever is wrong with the file, a settings write keeps its bytes as config.json.bad and writes the new
// member into a new config.json; the next damaged file gets the next free name.
TEST(DamagedSettings, ASettingsWriteKeepsTheDamagedBytesAside) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated", "{\"custom_download_dir\":\"/home/me/Mus"},
      {"invalid UTF-8", std::string("{\"custom_download_dir\":\"/home/me/M\xff\xfe") + "sic\"}"},
      {"an array", "[\"/home/me/Music\"]"},
      {"empty", ""},
      {"a number", "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    const fs::path config = home.data_folder() / "config.json";
    place(config, c.bytes);

    auto set = run_plenatrix({"call", "set_cookies_browser", R"({"value":"firefox"})"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(*read_file(home.data_folder() / "config.json.bad"), c.bytes);
    EXPECT_EQ(*read_file(config), R"({"cookies_from_browser":"firefox"})");
    // Said once on standard error, naming where the bytes are.
    const std::string told = (home.data_folder() / "config.json.bad").string();
    auto first = set.err.find(told);
    ASSERT_NE(first, std::string::npos) << set.err;
    EXPECT_EQ(set.err.find(told, first + 1), std::string::npos) << set.err;
    EXPECT_EQ(run_plenatrix({"call", "get_cookies_browser"}).out, "\"firefox\"\n");

    // A second damaged file never replaces the first one kept.
    place(config, c.bytes + " again");
    ASSERT_EQ(run_plenatrix({"call", "set_custom_download_dir", R"({"path":null})"}).exit_code, 0);
    EXPECT_EQ(*read_file(home.data_folder() / "config.json.bad"), c.bytes);
    EXPECT_EQ(*read_file(home.data_folder() / "config.json.bad.1"), c.bytes + " again");
    EXPECT_EQ(*read_file(config), R"({"custom_download_dir":null})");
  }
}

// Reading keeps the bytes too: the download folder falls back to the default, the page is told where the
// file went, and a readable file gives no notice.
TEST(DamagedSettings, AReadSetsTheFileAsideAndThePageIsTold) {
  TestHome home;
  const fs::path config = home.data_folder() / "config.json";
  place(config, "{\"custom_download_dir\":");
  {
    testing::HeadlessHost host;
    EXPECT_EQ(invoke_ok(host, "get_config_download_dir"), json(nullptr));
    EXPECT_EQ(invoke_ok(host, "get_settings_notices"),
              json::array({{{"file", (home.data_folder() / "config.json.bad").string()}}}));
    EXPECT_EQ(*read_file(home.data_folder() / "config.json.bad"), "{\"custom_download_dir\":");
    EXPECT_FALSE(fs::exists(config));
  }
  place(config, R"({"custom_download_dir":null})");
  EXPECT_EQ(run_plenatrix({"call", "get_settings_notices"}).out, "[]\n");
  EXPECT_EQ(*read_file(config), R"({"custom_download_dir":null})");
}

// A FIFO at history.json and at config.json is never opened for reading (no writer would ever come): the host
// starts, answers with the defaults, leaves both FIFOs as they are, says so on standard error and ends on SIGTERM.
TEST(DamagedSettings, AFifoAtADataFileNeitherWedgesTheHostNorIsReplaced) {
  TestHome home;
  fs::create_directories(home.data_folder());
  const fs::path history = home.data_folder() / "history.json";
  const fs::path config = home.data_folder() / "config.json";
  ASSERT_EQ(::mkfifo(history.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);

  testing::HeadlessHost host;
  EXPECT_EQ(invoke_ok(host, "get_history"), json::array());
  EXPECT_EQ(invoke_ok(host, "get_config_download_dir"), json(nullptr));
  EXPECT_EQ(invoke_ok(host, "get_cookies_browser"), json(nullptr));
  EXPECT_EQ(invoke_ok(host, "get_settings_notices"), json::array());
  // A write would replace the FIFO: refused, and the FIFO stays.
  auto set = invoke(host, "set_cookies_browser", R"({"value":"firefox"})");
  EXPECT_EQ(set.value("error", ""), config.string() + " is not a regular file") << set.dump();
  EXPECT_TRUE(fs::is_fifo(history));
  EXPECT_TRUE(fs::is_fifo(config));
  const std::string err = host.stderr_text();
  EXPECT_NE(err.find(history.string() + " is not a regular file"), std::string::npos) << err;
  EXPECT_NE(err.find(config.string() + " is not a regular file"), std::string::npos) << err;

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_TRUE(host.wait_exit(60).has_value()) << "the host did not end on SIGTERM";
}

}  // namespace
}  // namespace plenatrix
