// A tool ended by a signal fails its command, whatever it printed before: real ffmpeg runs on generated media,
// killed with SIGKILL from the test while each command runs. A cancelled job stays "Cancelled", and a job id
// in use is refused before any work starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <mutex>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/file_io.h"
#include "platform/headless_shell.h"
#include "tests/support/eventually.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The process whose command line holds all of `words` as arguments; 0 when none runs.
pid_t process_with(const std::vector<std::string>& words) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    bool all = !args.empty();
    for (const auto& word : words) all = all && std::find(args.begin(), args.end(), word) != args.end();
    if (all) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

class KilledTools : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path tools = home_.tool_folder();
    // The real ffmpeg, reading its input at its own pace ("-re"): it runs long enough to be killed mid-way.
    std::ofstream(tools / "ffmpeg") << "#!/bin/sh\nexec /usr/bin/ffmpeg -re \"$@\"\n";
    fs::permissions(tools / "ffmpeg", kExecutableMode);
    fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
    tone_ = testing::make_tone(home_.root() / "long tone.mp3", 300);
    subscription_ = runtime_.events().subscribe([this](const std::shared_ptr<const std::string>& frame) {
      auto message = json::parse(*frame);
      std::lock_guard lock(mutex_);
      events_.push_back(message);
    });
  }
  void TearDown() override { runtime_.events().unsubscribe(subscription_); }

  // The payloads of one event, oldest first.
  std::vector<json> events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& event : events_)
      if (event.at("event") == name) out.push_back(event.at("payload"));
    return out;
  }

  std::future<Reply> start(const std::string& name, json args) {
    return boost::asio::co_spawn(runtime_.context().executor, invoke(runtime_.context(), name, std::move(args)),
                                 boost::asio::use_future);
  }

  // The running ffmpeg that reads the tone; 0 when none starts.
  pid_t ffmpeg_reading_tone() {
    pid_t pid = 0;
    testing::eventually([&] { return (pid = process_with({"/usr/bin/ffmpeg", "-re", tone_.string()})) != 0; });
    return pid;
  }

  testing::TestHome home_;
  fs::path tone_;
  HostRuntime runtime_{make_headless_shell({})};
  int subscription_ = 0;
  std::mutex mutex_;
  std::vector<json> events_;
};

TEST_F(KilledTools, ACommandWhoseFfmpegIsKilledFailsNamingTheSignal) {
  struct Case {
    std::string name;
    json args;
  };
  const std::vector<Case> cases = {
      {"get_media_waveform", {{"path", tone_.string()}}},
      {"slice_media", {{"inputPath", tone_.string()}, {"startTime", 0}, {"duration", 250}, {"mediaType", "audio"}}},
      {"download_media_stream", {{"url", tone_.string()}, {"format", "wav"}, {"isTemp", false}}},
      {"smart_cutter_mode_a_local", {{"localPath", tone_.string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = start(c.name, c.args);
    pid_t ffmpeg = ffmpeg_reading_tone();
    ASSERT_NE(ffmpeg, 0) << "no ffmpeg started";
    ASSERT_EQ(::kill(ffmpeg, SIGKILL), 0);
    auto result = reply.get();
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), "ffmpeg was stopped (SIGKILL)");
    EXPECT_EQ(result.code(), ErrorCode::ToolFailed);
    // The job's final event says the same.
    auto last = events("job-progress").back();
    EXPECT_EQ(last.at("stage"), "failed") << last.dump();
    EXPECT_EQ(last.value("error", json()), (json{{"code", "tool_failed"},
                                                 {"message", "ffmpeg was stopped (SIGKILL)"},
                                                 {"line", "ffmpeg was stopped (SIGKILL)"},
                                                 {"key", "hostToolStopped"},
                                                 {"args", {"ffmpeg", "SIGKILL"}}}));
  }
  // Nothing half-made is left among the downloads.
  for (const auto& entry : fs::recursive_directory_iterator(home_.downloads()))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// A batch entry whose ffmpeg is killed is a failed entry with that reason, not a produced file.
TEST_F(KilledTools, ABatchEntryWhoseFfmpegIsKilledFails) {
  auto reply = start("download_multiple_media_async", {{"urls", {tone_.string()}}, {"format", "mp3"}});
  pid_t ffmpeg = ffmpeg_reading_tone();
  ASSERT_NE(ffmpeg, 0) << "no ffmpeg started";
  ASSERT_EQ(::kill(ffmpeg, SIGKILL), 0);
  auto result = reply.get();
  ASSERT_FALSE(result) << result->dump();
  EXPECT_EQ(result.error(), "No files were successfully downloaded.");
  auto results = events("batch-result");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].at("failed").size(), 1u);
  EXPECT_EQ(results[0]["failed"][0].at("error"), "ffmpeg was stopped (SIGKILL)");
  EXPECT_EQ(results[0]["failed"][0].at("code"), "tool_failed");
}

// Cancelling ends the tools on purpose: the job stays "Cancelled", never "stopped (SIGKILL)". And while it runs,
// its id belongs to it alone: a second command asking for the same id is refused before it starts anything.
TEST_F(KilledTools, ACancelledJobStaysCancelledAndItsIdIsNotGivenTwice) {
  auto first = start("get_media_waveform", {{"path", tone_.string()}, {"jobId", "job-2"}});
  pid_t ffmpeg = ffmpeg_reading_tone();
  ASSERT_NE(ffmpeg, 0) << "no ffmpeg started";

  auto second = start("get_media_waveform", {{"path", tone_.string()}, {"jobId", "job-2"}}).get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Job id in use: job-2");
  EXPECT_EQ(second.code(), ErrorCode::InvalidArgument);
  EXPECT_EQ(process_with({(home_.tool_folder() / "ffprobe").string(), tone_.string()}), 0);

  ASSERT_TRUE(start("cancel_job", {{"id", "job-2"}}).get());
  auto cancelled = first.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Cancelled");
  EXPECT_EQ(cancelled.code(), ErrorCode::Cancelled);
}

}  // namespace
}  // namespace plenatrix
