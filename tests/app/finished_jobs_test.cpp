// What the host runtime does with a job's final event: the history commands see it before the page hears
// of it, and a desktop notice goes out only while the window is not in front, in the page's language.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <mutex>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/file_io.h"
#include "core/job_history.h"
#include "tests/support/in_process_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

json final_event(const std::string& id, const std::string& stage, json path = nullptr) {
  json event{
      {"id", id},       {"parent", nullptr}, {"kind", "convert"}, {"title", "Tone " + id}, {"source", "/m/t.wav"},
      {"stage", stage}, {"percent", nullptr}};
  if (stage == "done") event["path"] = path;
  if (stage == "failed") {
    event["error"] = {{"code", "tool_failed"}, {"message", "boom"}};
    event["reason"] = nullptr;
  }
  return event;
}

// The desktop's side of the notices: whether the window is in front, and what was sent.
class NoticeShell : public DesktopShell {
 public:
  bool has_desktop() const override { return true; }
  Result<json> window_operation(std::string_view, const json&) override { return json(); }
  void choose(DialogKind, std::function<void(json)> done) override { done(nullptr); }
  void reveal(const fs::path&) override {}
  void offer_files(const std::vector<fs::path>&) override {}
  void open_url(const std::string&) override {}
  [[noreturn]] void restart() override { std::abort(); }
  bool window_active() const override { return active; }
  void notify(const DesktopNotice& notice) override {
    std::lock_guard lock(mutex);
    sent.push_back(notice);
  }
  std::atomic<bool> active = false;
  std::mutex mutex;
  std::vector<DesktopNotice> sent;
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
  EventHub& events = host.runtime().events();
  events.emit("job-progress", final_event("a", "converting"));
  events.emit("job-progress", final_event("a", "done", output.string()));
  events.emit("job-progress", final_event("b", "failed"));
  json entry_of_batch = final_event("c", "done", output.string());
  entry_of_batch["parent"] = "batch-9";
  events.emit("job-progress", entry_of_batch);
  events.emit("batch-result", final_event("d", "done"));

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
  int id = host.runtime().events().subscribe([&](const std::shared_ptr<const std::string>&) {
    seen.push_back(host.runtime().context().history->entries().size());
  });
  host.runtime().events().emit("job-progress", final_event("a", "done"));
  host.runtime().events().unsubscribe(id);
  EXPECT_EQ(seen, std::vector<std::size_t>{1});
}

TEST(FinishedJobs, NoticesGoOutOnlyWhileTheWindowIsNotInFront) {
  testing::TestHome home;
  auto owned = std::make_unique<NoticeShell>();
  NoticeShell& shell = *owned;
  HostRuntime runtime(std::move(owned));
  shell.active = true;
  runtime.events().emit("job-progress", final_event("a", "done", "/d/one.mp3"));
  EXPECT_TRUE(shell.sent.empty());

  shell.active = false;
  ASSERT_TRUE(call(runtime, "set_page_language", {{"language", "de"}}));
  runtime.events().emit("job-progress", final_event("b", "done", "/d/two.mp3"));
  runtime.events().emit("job-progress", final_event("c", "cancelled"));
  runtime.events().emit("job-progress", final_event("d", "failed"));
  ASSERT_EQ(shell.sent.size(), 2u);
  EXPECT_EQ(shell.sent[0].title, "Download abgeschlossen");
  EXPECT_EQ(shell.sent[0].body, "two.mp3");
  EXPECT_EQ(shell.sent[0].reveal, fs::path("/d/two.mp3"));
  EXPECT_EQ(shell.sent[0].action_label, "Im Ordner anzeigen");
  EXPECT_EQ(shell.sent[1].title, "Download fehlgeschlagen");
  EXPECT_EQ(shell.sent[1].body, "Tone d");

  auto unknown = call(runtime, "set_page_language", {{"language", "tlh"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown language: tlh");
  runtime.events().emit("job-progress", final_event("e", "failed"));
  ASSERT_EQ(shell.sent.size(), 3u);
  EXPECT_EQ(shell.sent[2].title, "Download fehlgeschlagen");
}

}  // namespace
}  // namespace plenatrix
