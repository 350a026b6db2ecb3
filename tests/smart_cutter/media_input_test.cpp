// Local media paths that are not regular files (a FIFO, a device, a folder) are refused before any tool starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "core/file_io.h"
#include "smart_cutter/drop_slicer.h"
#include "tests/smart_cutter/cutter_host.h"
#include "tests/support/spawn.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::CutterHost;
using Strings = std::vector<std::string>;

struct Inputs {
  fs::path fifo;
  fs::path device{"/dev/null"};
  fs::path folder;
  fs::path missing;
};

Inputs make_inputs(const fs::path& dir) {
  Inputs inputs{dir / "pipe.mp3", "/dev/null", dir / "folder.mp3", dir / "missing.mp3"};
  EXPECT_EQ(::mkfifo(inputs.fifo.c_str(), 0600), 0);
  fs::create_directories(inputs.folder);
  return inputs;
}

// Every command that takes a local media path, with the error it gives for a missing file.
struct Command {
  std::string name;
  std::function<nlohmann::json(const std::string&)> args;
  std::function<std::string(const std::string&)> error;
};

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"get_media_waveform",
       [](const std::string& p) {
         return nlohmann::json{{"path", p}};
       },
       [](const std::string&) { return std::string("File does not exist"); }},
      {"slice_media",
       [](const std::string& p) {
         return nlohmann::json{{"inputPath", p}, {"startTime", 0}, {"duration", 1}, {"mediaType", "audio"}};
       },
       [](const std::string& p) { return "FFmpeg failed: " + p + ": No such file or directory"; }},
      {"slice_media_bulk",
       [](const std::string& p) {
         return nlohmann::json{{"inputPath", p}, {"cuts", {{0, 1}, {1, 1}}}, {"mediaType", "audio"}};
       },
       [](const std::string& p) { return "FFmpeg failed for segment 1: " + p + ": No such file or directory"; }},
      {"slice_media_bulk_files",
       [](const std::string& p) {
         return nlohmann::json{{"inputPaths", {p}}, {"cuts", {{0, 1}}}, {"mediaType", "audio"}};
       },
       // No file could be cut: the one file's failure is named with it.
       [](const std::string& p) {
         return "No file could be cut: " + p + ": FFmpeg failed for segment 1: " + p + ": No such file or directory";
       }},
      {"smart_cutter_mode_a_local",
       [](const std::string& p) {
         return nlohmann::json{{"localPath", p}};
       },
       [](const std::string&) { return std::string("Input file does not exist"); }},
      {"smart_cutter_mode_b_local",
       [](const std::string& p) {
         return nlohmann::json{{"localPaths", {p, p}}};
       },
       // Not one of the paths is a file: the failure names it (once), not the slicing.
       [](const std::string& p) { return "File not found: " + p; }},
      {"download_media_stream",
       [](const std::string& p) {
         return nlohmann::json{{"url", p}, {"format", "mp3"}, {"isTemp", true}};
       },
       // Something there that is not a file is no link either; nothing there at all is a missing file.
       [](const std::string& p) {
         std::error_code ec;
         return std::filesystem::exists(p, ec) ? std::string("Invalid URL provided") : "File not found: " + p;
       }},
  };
  return table;
}

TEST(MediaInputs, NotARegularFileStartsNoTool) {
  CutterHost host;
  for (const char* tool : {"ffmpeg", "ffprobe", "yt-dlp", "aria2c"}) host.home.install_recorder(tool);
  const Inputs inputs = make_inputs(host.home.root());
  for (const auto& command : commands()) {
    for (const auto& input : {inputs.fifo, inputs.device, inputs.folder, inputs.missing}) {
      auto reply = host.call(command.name, command.args(input.string()));
      ASSERT_FALSE(reply) << command.name << " " << input;
      EXPECT_EQ(reply.error(), command.error(input.string())) << command.name << " " << input;
    }
  }
  for (const char* tool : {"ffmpeg", "ffprobe", "yt-dlp", "aria2c"})
    EXPECT_EQ(host.home.recorded(tool).size(), 0u) << tool << " was started";
  EXPECT_EQ(testing::names_in(host.home.downloads()), Strings{});
  EXPECT_EQ(testing::names_in(host.home.temp() / "vantorix_bulk_slice"), Strings{});

  // The drop engine that the local modes share refuses them too.
  for (const auto& input : {inputs.fifo, inputs.device, inputs.folder}) {
    auto files = boost::asio::co_spawn(boost::asio::system_executor(),
                                       slice_track_drops(input, "x", host.home.root() / "out"), boost::asio::use_future)
                     .get();
    ASSERT_FALSE(files) << input;
    EXPECT_EQ(files.error(), "No loudness data parsed from audio file");
  }
  EXPECT_EQ(host.home.recorded("ffmpeg").size(), 0u);
  EXPECT_FALSE(fs::exists(host.home.root() / "out"));
}

// `plenatrix call` with the real tools, ended by force if it has not answered after a generous while.
struct Answer {
  bool exited = false;
  int exit_code = -1;
  std::string err;
};

Answer call_with_real_tools(const std::string& command, const nlohmann::json& args, const fs::path& err_file) {
  const std::string json = args.dump();
  testing::SpawnOptions options;
  options.in = testing::StreamTo::inherit();
  options.err = testing::StreamTo::file(err_file);
  pid_t pid = testing::spawn_process({PLENATRIX_BINARY, "call", command, json}, options);
  Answer answer;
  if (pid < 0) return answer;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return answer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  answer.exited = true;
  answer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  answer.err = *read_file(err_file);
  return answer;
}

TEST(MediaInputs, FifoWithTheRealToolsAnswers) {
  testing::TestHome home;
  const Inputs inputs = make_inputs(home.root());
  for (const auto& command : commands()) {
    if (command.name == "smart_cutter_mode_b_local" || command.name == "download_media_stream") continue;
    auto answer = call_with_real_tools(command.name, command.args(inputs.fifo.string()), home.root() / "err.txt");
    if (!answer.exited) {
      // A tool left waiting on the FIFO is let go: a writer that opens and closes it ends its input.
      int writer = ::open(inputs.fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(answer.exited) << command.name << " did not answer";
    EXPECT_EQ(answer.exit_code, 1) << command.name;
    EXPECT_EQ(answer.err, command.error(inputs.fifo.string()) + "\n") << command.name;
  }
}

}  // namespace
}  // namespace plenatrix
