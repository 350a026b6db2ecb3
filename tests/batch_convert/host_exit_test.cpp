// The host's end during a batch: SIGTERM, SIGINT or SIGKILL to `plenatrix --headless` or `plenatrix call`
// leaves none of its ffmpeg running, and an ffmpeg another program started keeps running. SIGTERM and SIGINT
// leave none of the batch's job folders; after SIGKILL the next start removes them, and only them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "core/work_area.h"
#include "tests/batch_convert/batch_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/headless_host.h"
#include "tests/support/spawn.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::TestHome;

// One line of /proc/PID/stat.
struct Process {
  pid_t pid = 0;
  std::string name;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  std::uint64_t started = 0;  // in clock ticks after boot: tells a reused pid apart
};

std::optional<Process> read_process(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Process process;
  process.pid = pid;
  process.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  rest >> process.state >> process.parent >> process.group;
  std::string skipped;
  for (int field = 6; field < 22; ++field) rest >> skipped;
  rest >> process.started;
  if (!rest) return std::nullopt;
  return process;
}

std::vector<Process> all_processes() {
  std::vector<Process> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto process = read_process(static_cast<pid_t>(std::stol(name)))) found.push_back(*process);
  }
  return found;
}

// The same process, neither ended nor a zombie.
bool still_runs(const Process& process) {
  auto now = read_process(process.pid);
  return now && now->started == process.started && now->state != 'Z';
}

// The host's ffmpeg: the ones it started, and the ones its yt-dlp started in its process group.
struct HostTools {
  std::vector<Process> own;
  std::vector<Process> grandchildren;
};

HostTools host_ffmpeg(pid_t host) {
  HostTools tools;
  auto processes = all_processes();
  std::map<pid_t, bool> child_groups;
  for (const auto& p : processes)
    if (p.parent == host && p.state != 'Z') child_groups[p.pid] = true;
  for (const auto& p : processes) {
    if (p.name != "ffmpeg" || p.state == 'Z') continue;
    if (p.parent == host) tools.own.push_back(p);
    else if (child_groups.count(p.group)) tools.grandchildren.push_back(p);
  }
  return tools;
}

// A WAV header announcing about 37 hours of 8 kHz mono samples over a sparse file of silence: its
// conversion runs far longer than any test waits.
fs::path endless_wav(const fs::path& path) {
  const std::uint32_t data_size = 0x7FFF0000u;
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string header = "RIFF" + le32(data_size + 36) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) +
                       le32(16000) + le16(2) + le16(16) + "data" + le32(data_size);
  std::ofstream(path, std::ios::binary) << header;
  fs::resize_file(path, header.size() + data_size);
  return path;
}

// An ffmpeg that generates a tone in real time for ten minutes and discards it.
const std::vector<std::string> kIdleFfmpeg = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                              "-re",    "-f",           "lavfi",     "-i",    "sine=duration=600",
                                              "-f",     "null",         "-"};

std::optional<int> wait_exit(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Processes a case leaves behind on purpose or through a failed check: ended when the case ends.
struct Leftovers {
  pid_t foreign = -1;
  std::vector<Process> grandchildren;
  ~Leftovers() {
    for (const auto& p : grandchildren)
      if (still_runs(p)) ::kill(p.pid, SIGKILL);
    if (foreign > 0) {
      ::kill(foreign, SIGKILL);
      ::waitpid(foreign, nullptr, 0);
    }
  }
};

enum class Mode { Headless, Call };

struct Case {
  Mode mode;
  int signal;
};

class HostExit : public ::testing::TestWithParam<Case> {};

TEST_P(HostExit, EndsTheBatchToolsButNotAForeignFfmpeg) {
  const Case c = GetParam();
  TestHome home;
  fs::path tools = home.tool_folder();
  std::ofstream(tools / "aria2c") << "present";
  // A yt-dlp that starts an ffmpeg of its own and waits for it, as yt-dlp does when it post-processes.
  std::string idle;
  for (const auto& arg : kIdleFfmpeg) idle += arg + " ";
  std::ofstream(tools / "yt-dlp") << "#!/bin/sh\n" << idle << "\nexit $?\n";
  fs::permissions(tools / "yt-dlp", fs::perms::owner_all);
  fs::path wav = endless_wav(home.root() / "endless.wav");

  Leftovers leftovers;
  pid_t foreign = testing::spawn_quietly(kIdleFfmpeg);
  ASSERT_GT(foreign, 0);
  leftovers.foreign = foreign;

  // Two local conversions and two links run; two more entries wait for a place.
  const json args = {{"urls",
                      {wav.string(), "https://media.example.com/a/one", wav.string(), "https://media.example.com/b/two",
                       wav.string(), "https://media.example.com/c/three"}},
                     {"format", "mp3"},
                     {"archiveName", "never"}};
  std::optional<testing::HeadlessHost> headless;
  std::future<std::string> reply;
  pid_t host = -1;
  if (c.mode == Mode::Headless) {
    headless.emplace();
    host = headless->pid();
    const std::string body = args.dump();
    const std::string request =
        "POST /invoke/download_multiple_media_async HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(headless->port()) +
        "\r\nConnection: close\r\nX-Plenatrix-Token: " + headless->token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    reply = std::async(std::launch::async,
                       [port = headless->port(), request] { return testing::raw_http(port, request, 600); });
  } else {
    host = testing::spawn_quietly({PLENATRIX_BINARY, "call", "download_multiple_media_async", args.dump()});
    ASSERT_GT(host, 0);
  }

  HostTools running;
  bool all_running = eventually([&] {
    running = host_ffmpeg(host);
    return running.own.size() == 2 && running.grandchildren.size() == 2;
  });
  leftovers.grandchildren = running.grandchildren;
  EXPECT_TRUE(all_running) << running.own.size() << " own and " << running.grandchildren.size() << " started by yt-dlp";
  // The four running entries have their job folders.
  EXPECT_EQ(testing::job_folders_left(home).size(), 4u);

  ASSERT_EQ(::kill(host, c.signal), 0);
  std::optional<int> status = headless ? headless->wait_exit(60) : wait_exit(host);
  ASSERT_TRUE(status.has_value()) << "the host did not end";
  if (c.signal == SIGKILL || c.mode == Mode::Call) {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "wait status " << *status;
  } else {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  }
  if (reply.valid()) reply.wait();

  for (const auto& p : running.own)
    EXPECT_TRUE(eventually([&] { return !still_runs(p); })) << "ffmpeg " << p.pid << " survived";
  // An outright kill gives the host no chance to end its children's process groups; only its own
  // children are ended then, by the system.
  if (c.signal != SIGKILL) {
    for (const auto& p : running.grandchildren)
      EXPECT_TRUE(eventually([&] { return !still_runs(p); })) << "ffmpeg " << p.pid << " of yt-dlp survived";
  }
  EXPECT_EQ(::waitpid(foreign, nullptr, WNOHANG), 0) << "the foreign ffmpeg must still run";

  // The headless host keeps its unfinished batch for its next start, with the running entries' job folders;
  // a single call keeps nothing.
  const bool kept = c.mode == Mode::Headless;
  auto kept_folders = [&] {
    testing::Strings folders;
    auto queue = json::parse(std::ifstream(home.data_folder() / "queue.json"), nullptr, false);
    if (queue.is_object() && queue["jobs"].is_array())
      for (const auto& job : queue["jobs"])
        for (const auto& folder : job.value("folders", json::array())) folders.push_back(folder);
    std::sort(folders.begin(), folders.end());
    return folders;
  };
  auto left_now = testing::job_folders_left(home);
  std::sort(left_now.begin(), left_now.end());
  if (c.signal != SIGKILL) {
    if (kept) {
      EXPECT_EQ(left_now.size(), 4u) << "the quit host keeps the job folders of the batch it will continue";
      EXPECT_EQ(kept_folders(), left_now) << "queue.json names them";
    } else {
      EXPECT_EQ(left_now, testing::Strings{}) << "the ended host removes its job folders";
    }
    return;
  }
  EXPECT_EQ(left_now.size(), 4u) << "a killed host leaves its job folders";
  if (kept) EXPECT_EQ(kept_folders(), left_now) << "queue.json names them";
  // Work of a host that runs (here: a folder marked by the foreign ffmpeg) and a folder without a marker stay.
  auto foreign_process = read_process(foreign);
  ASSERT_TRUE(foreign_process.has_value());
  const fs::path live = home.temp() / "vantorix_live_0";
  fs::create_directories(live);
  std::ofstream(live / kOwnerMarkerName) << "plenatrix-owner " << foreign << " " << foreign_process->started << "\n";
  const fs::path unmarked = home.temp() / "vantorix_users_own";
  fs::create_directories(unmarked);
  std::ofstream(unmarked / "notes.txt") << "mine";
  // Any start removes the killed host's work, but for the folders its kept batch continues from.
  auto started = testing::run_plenatrix({"call", "check_file_exists", R"({"customName":"a","customFormat":"mp3"})"});
  EXPECT_EQ(started.exit_code, 0) << started.err;
  auto left = testing::job_folders_left(home);
  std::sort(left.begin(), left.end());
  testing::Strings expected{live.string(), unmarked.string()};
  if (kept) expected.insert(expected.end(), left_now.begin(), left_now.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(unmarked / "notes.txt"));
}

INSTANTIATE_TEST_SUITE_P(Signals, HostExit,
                         ::testing::Values(Case{Mode::Headless, SIGTERM}, Case{Mode::Headless, SIGINT},
                                           Case{Mode::Headless, SIGKILL}, Case{Mode::Call, SIGTERM},
                                           Case{Mode::Call, SIGINT}, Case{Mode::Call, SIGKILL}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string mode = info.param.mode == Mode::Headless ? "Headless" : "Call";
                           const char* name = info.param.signal == SIGTERM  ? "Term"
                                              : info.param.signal == SIGINT ? "Int"
                                                                            : "Kill";
                           return mode + name;
                         });

}  // namespace
}  // namespace plenatrix
