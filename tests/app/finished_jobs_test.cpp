// What the host runtime does with a finished job: the history commands see it before the page hears of it,
// and a desktop notice goes out only while the window is not in front, in the page's language; a job not kept
// in the history gives neither.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <mutex>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/file_io.h"
#include "core/job_history.h"
#include "core/jobs.h"
#include "core/work_registry.h"
#include "tests/support/in_process_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A job of the host that ends at once with `outcome`, as a command's job does.
void run_job(WorkRegistry& work, const std::string& id, JobStage outcome, std::optional<std::string> path = {},
             Job::Description description = {"convert", "", "/m/t.wav"}) {
  description.requested_id = id;
  if (description.title.empty()) description.title = "Tone " + id;
  auto job = Job::start(work, std::move(description));
  if (outcome == JobStage::Done)
    (void)job->finish(Status(Done{}), path ? std::optional<fs::path>(*path) : std::nullopt);
  else if (outcome == JobStage::Cancelled) (void)job->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
  else (void)job->finish(Status(fail(ErrorCode::ToolFailed, "boom")));
}

// The desktop's side of the notices: whether the window is in front, and what was sent.
class NoticeShell : public DesktopShell {
 public:
  bool has_desktop() const override { return true; }
  void choose(DialogKind, std::function<void(json)> done) override { done(nullptr); }
  void reveal(const fs::path&) override {}
  void offer_files(const std::vector<fs::path>&) override {}
  void open_url(const std::string&) override {}
  void open_file(const fs::path& file) override {
    std::lock_guard lock(mutex);
    opened.push_back(file);
  }
  [[noreturn]] void restart() override { std::abort(); }
  bool window_active() const override { return active; }
  void notify(const DesktopNotice& notice) override {
    std::lock_guard lock(mutex);
    sent.push_back(notice);
  }
  std::atomic<bool> active = false;
  std::mutex mutex;
  std::vector<DesktopNotice> sent;
  std::vector<fs::path> opened;
};

Reply call(HostRuntime& runtime, const std::string& name, json args = json::object()) {
  return boost::asio::co_spawn(runtime.context().executor, invoke(runtime.context(), name, std::move(args)),
                               boost::asio::use_future)
      .get();
}

TEST(FinishedJobs, HistoryCommandsFollowTheFinalEvents) {
  testing::TestHome home;
  fs::path output = home.downloads() / "tone.mp3";
  std::ofstream(output) << "x";
  testing::InProcessHost host;
  WorkRegistry& work = host.runtime().work();
  run_job(work, "a", JobStage::Done, output.string());
  run_job(work, "b", JobStage::Failed);
  auto batch = Job::start(work, {"batch", "Batch", std::nullopt, nullptr, "batch-9"});
  run_job(work, "c", JobStage::Done, output.string(), {"batch-entry", "", "/m/t.wav", batch});
  // Only the cutter's view: not listed.
  run_job(work, "w", JobStage::Done, std::nullopt, {"waveform", "", "/m/t.wav", nullptr, std::nullopt, false});

  auto history = host.call("get_history", json::object());
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 2u) << history->dump();
  EXPECT_EQ((*history)[0]["id"], "b");
  EXPECT_EQ((*history)[0]["outcome"], "failed");
  EXPECT_EQ((*history)[0]["exists"], false);
  EXPECT_EQ((*history)[1]["id"], "a");
  EXPECT_EQ((*history)[1]["path"], output.string());
  EXPECT_EQ((*history)[1]["exists"], true);
  EXPECT_EQ(json::parse(*read_file(home.data_folder() / "history.json")).size(), 2u);
  (void)batch->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
  ASSERT_EQ(host.call("get_history", json::object())->size(), 3u);
  ASSERT_TRUE(host.call("remove_history_entry", {{"id", "batch-9"}}));

  auto removed = host.call("remove_history_entry", {{"id", "b"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, json(nullptr));
  EXPECT_EQ(host.call("remove_history_entry", {{"id", "unknown"}}).value(), json(nullptr));
  EXPECT_EQ((*host.call("get_history", json::object())).size(), 1u);
  EXPECT_FALSE(host.call("remove_history_entry", json::object()));  // the id is required

  ASSERT_TRUE(host.call("clear_history", json::object()));
  EXPECT_EQ(*host.call("get_history", json::object()), json::array());
  EXPECT_EQ(json::parse(*read_file(home.data_folder() / "history.json")), json::array());
}

// The page asks for the history when it hears of a finished job; by then the history holds it.
TEST(FinishedJobs, TheHistoryHoldsAJobBeforeLaterListenersHearOfIt) {
  testing::TestHome home;
  testing::InProcessHost host;
  std::vector<std::size_t> seen;
  int id = host.runtime().events().subscribe([&](const std::shared_ptr<const std::string>& frame) {
    if (frame->find(R"("stage":"done")") != std::string::npos)
      seen.push_back(host.runtime().context().history->entries().size());
  });
  run_job(host.runtime().work(), "a", JobStage::Done);
  host.runtime().events().unsubscribe(id);
  EXPECT_EQ(seen, std::vector<std::size_t>{1});
}

// open_file hands the desktop only a regular, not executable file that a finished job of the history made; any
// other path the page sends is refused with the catalogue's text and nothing is opened.
TEST(FinishedJobs, OpenFileOpensOnlyAFileAFinishedJobMade) {
  testing::TestHome home;
  auto owned = std::make_unique<NoticeShell>();
  NoticeShell& shell = *owned;
  HostRuntime runtime(std::move(owned));
  WorkRegistry& work = runtime.work();
  auto produce = [&](const std::string& id, const std::string& name) {
    fs::path file = home.downloads() / name;
    std::ofstream(file) << "media";
    run_job(work, id, JobStage::Done, file.string());
    return file;
  };
  const fs::path song = produce("song", "song.mp3");
  const fs::path made_executable = produce("exec", "tool.mp3");
  fs::permissions(made_executable, fs::perms::owner_exec, fs::perm_options::add);
  const fs::path replaced = produce("link", "link.mp3");
  fs::remove(replaced);
  fs::create_symlink("/bin/sh", replaced);
  const fs::path gone = produce("gone", "gone.mp3");
  fs::remove(gone);
  const fs::path stranger = home.downloads() / "stranger.mp3";
  std::ofstream(stranger) << "media";
  auto batch = Job::start(work, {"batch", "Batch", std::nullopt, nullptr, "batch-1"});
  const fs::path entry = home.downloads() / "entry.mp3";
  std::ofstream(entry) << "media";
  run_job(work, "entry", JobStage::Done, entry.string(), {"batch-entry", "", "/m/t.wav", batch});

  const std::string refused = "Only a file a finished job made can be opened: ";
  struct Case {
    std::string path;
    std::optional<ErrorCode> code;  // none: opened
  } cases[] = {
      {song.string(), std::nullopt},
      {stranger.string(), ErrorCode::InvalidArgument},          // made by no job
      {entry.string(), ErrorCode::InvalidArgument},             // an entry of a batch still running: not in Recent
      {"/bin/sh", ErrorCode::InvalidArgument},                  // a program
      {made_executable.string(), ErrorCode::InvalidArgument},   // made, then marked executable
      {replaced.string(), ErrorCode::InvalidArgument},          // made, then replaced by a link to a program
      {gone.string(), ErrorCode::NotFound},                     // made and removed since
      {"Downloads/song.mp3", ErrorCode::InvalidArgument},       // not absolute
      {home.downloads().string(), ErrorCode::InvalidArgument},  // a folder
  };
  for (const auto& c : cases) {
    auto reply = call(runtime, "open_file", {{"path", c.path}});
    if (!c.code) {
      EXPECT_TRUE(reply) << c.path << ": " << reply.error();
      continue;
    }
    ASSERT_FALSE(reply) << c.path;
    EXPECT_EQ(reply.failure().code, *c.code) << c.path;
    const std::string expected = *c.code == ErrorCode::NotFound ? "File not found: " : refused;
    EXPECT_EQ(reply.error().rfind(expected, 0), 0u) << reply.error();
    EXPECT_FALSE(reply.failure().key.empty()) << reply.error();  // a catalogue entry the page translates
  }
  EXPECT_FALSE(call(runtime, "open_file", json::object()));  // the path is required
  std::lock_guard lock(shell.mutex);
  EXPECT_EQ(shell.opened, std::vector<fs::path>{song});
  (void)batch->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
}

TEST(FinishedJobs, NoticesGoOutOnlyWhileTheWindowIsNotInFront) {
  testing::TestHome home;
  auto owned = std::make_unique<NoticeShell>();
  NoticeShell& shell = *owned;
  HostRuntime runtime(std::move(owned));
  shell.active = true;
  run_job(runtime.work(), "a", JobStage::Done, "/d/one.mp3");
  EXPECT_TRUE(shell.sent.empty());

  shell.active = false;
  ASSERT_TRUE(call(runtime, "set_page_language", {{"language", "de"}}));
  run_job(runtime.work(), "b", JobStage::Done, "/d/two.mp3");
  run_job(runtime.work(), "c", JobStage::Cancelled);
  run_job(runtime.work(), "w", JobStage::Done, "/d/w.mp3", {"waveform", "", "/m/t.wav", nullptr, std::nullopt, false});
  run_job(runtime.work(), "d", JobStage::Failed);
  ASSERT_EQ(shell.sent.size(), 2u);
  EXPECT_EQ(shell.sent[0].title, "Download abgeschlossen");
  EXPECT_EQ(shell.sent[0].body, "two.mp3");
  EXPECT_EQ(shell.sent[0].reveal, fs::path("/d/two.mp3"));
  EXPECT_EQ(shell.sent[0].action_label, "Im Ordner anzeigen");
  EXPECT_EQ(shell.sent[1].title, "Download fehlgeschlagen");
  EXPECT_EQ(shell.sent[1].body, "Tone d\nboom");  // the title, then why it failed

  auto unknown = call(runtime, "set_page_language", {{"language", "tlh"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown language: tlh");
  run_job(runtime.work(), "e", JobStage::Failed);
  ASSERT_EQ(shell.sent.size(), 3u);
  EXPECT_EQ(shell.sent[2].title, "Download fehlgeschlagen");
}

}  // namespace
}  // namespace plenatrix
