// Desktop notices from the GTK shell in this process: a finished job's notice reaches the session bus's
// notification service while the window is hidden or another window has the focus, none while the window
// is in front, in the page's language; a click on a notice shows its file in the file manager.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/jobs.h"
#include "core/work_registry.h"
#include "platform/gtk/gtk_shell.h"
#include "tests/platform/session_services.h"
#include "tests/support/test_home.h"

namespace plenatrix::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

class DesktopNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto shell = std::make_unique<gtk::GtkShell>(std::vector<std::string>{PLENATRIX_BINARY});
    shell_ = shell.get();
    runtime_ = std::make_unique<HostRuntime>(std::move(shell));
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "notice test");
    gtk_window_set_default_size(window_, 300, 200);
    gtk_container_add(GTK_CONTAINER(window_), gtk_label_new("page"));
    shell_->attach_window(window_);
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    ASSERT_TRUE(pump_until([&] { return shell_->window_active(); })) << "the window never got the focus";
  }
  void TearDown() override {
    runtime_.reset();
    if (other_) gtk_widget_destroy(GTK_WIDGET(other_));
    gtk_widget_destroy(GTK_WIDGET(window_));
    pump_until([] { return true; });
  }

  // A download job of this host that ends with `stage`, finished from another thread as a runtime's would.
  void finish(const std::string& id, const std::string& stage, json path = nullptr) {
    auto finished = std::async(std::launch::async, [&] {
      auto job =
          Job::start(*runtime_->context().work, {"download", "Title " + id, "https://example.org/" + id, nullptr, id});
      if (stage == "done") {
        (void)job->finish(Status(Done{}),
                          path.is_string() ? std::optional<fs::path>(path.get<std::string>()) : std::nullopt);
      } else if (stage == "cancelled") {
        job->cancel();
        (void)job->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
      } else {
        (void)job->finish(Status(fail(ErrorCode::ToolFailed, "ERROR: gone")));
      }
    });
    finished.get();
  }

  void command(const std::string& name, json args) {
    auto reply = boost::asio::co_spawn(runtime_->context().executor, invoke(runtime_->context(), name, std::move(args)),
                                       boost::asio::use_future);
    ASSERT_TRUE(pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(reply.get());
  }

  // Another window takes the focus from the main one.
  void focus_elsewhere() {
    other_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(other_, "elsewhere");
    gtk_widget_show_all(GTK_WIDGET(other_));
    gtk_window_present(other_);
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(other_) && !shell_->window_active(); }));
  }

  TestHome home_;
  gtk::GtkShell* shell_ = nullptr;
  std::unique_ptr<HostRuntime> runtime_;
  GtkWindow* window_ = nullptr;
  GtkWindow* other_ = nullptr;
};

// Notices go out in the order of the events, so the one seen first shows whether an earlier one was sent.
TEST_F(DesktopNoticeTest, NoneWhileTheWindowIsInFrontOneOnceItIsHidden) {
  NotificationRecorder service;
  fs::path file = home_.downloads() / "two & more.mp3";
  finish("one", "done", (home_.downloads() / "one.mp3").string());
  gtk_widget_hide(GTK_WIDGET(window_));
  ASSERT_TRUE(pump_until([&] { return !shell_->window_active(); }));
  finish("two", "done", file.string());
  ASSERT_TRUE(pump_until([&] { return !service.calls.empty(); }));
  ASSERT_EQ(service.calls.size(), 1u);
  const auto& call = service.calls[0];
  EXPECT_EQ(call.app_name, "Plenatrix");
  EXPECT_EQ(call.summary, "Download finished");
  EXPECT_EQ(call.body, "two & more.mp3");
  EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Show in folder"}));
}

TEST_F(DesktopNoticeTest, AFailureWhileAnotherWindowHasTheFocusInThePagesLanguage) {
  NotificationRecorder service;
  command("set_page_language", {{"language", "fr"}});
  focus_elsewhere();
  finish("late", "cancelled");  // the user ended it: nothing to tell
  finish("bad", "failed");
  finish("fine", "done", (home_.downloads() / "fine.mp3").string());
  ASSERT_TRUE(pump_until([&] { return service.calls.size() == 2; }));
  EXPECT_EQ(service.calls[0].summary, "Échec du téléchargement");
  EXPECT_EQ(service.calls[0].body, "Title bad\nERROR: gone");  // the title, then why it failed
  EXPECT_TRUE(service.calls[0].actions.empty());
  EXPECT_EQ(service.calls[1].summary, "Téléchargement terminé");
  EXPECT_EQ(service.calls[1].body, "fine.mp3");
  EXPECT_EQ(service.calls[1].actions, (std::vector<std::string>{"default", "Afficher dans le dossier"}));
}

// Only the default action of a notice sent here reveals, and it reveals that notice's file: the first
// file the file manager is asked to show tells whether an earlier signal revealed one.
TEST_F(DesktopNoticeTest, ClickingTheNoticeShowsItsFile) {
  NotificationRecorder service;
  FakeFileManager file_manager;
  fs::path clip = home_.downloads() / "clip.mp4";
  fs::path song = home_.downloads() / "song one.mp3";
  std::ofstream(clip) << "x";
  std::ofstream(song) << "x";
  gtk_widget_hide(GTK_WIDGET(window_));
  ASSERT_TRUE(pump_until([&] { return !shell_->window_active(); }));
  finish("clip", "done", clip.string());
  finish("song", "done", song.string());
  ASSERT_TRUE(pump_until([&] { return service.calls.size() == 2; }));
  guint32 clip_id = service.calls[0].id;
  guint32 song_id = service.calls[1].id;

  service.invoke_action(song_id + 100, "default");  // a notice of another application
  service.invoke_action(clip_id, "dismiss");
  service.invoke_action(song_id, "default");
  ASSERT_TRUE(pump_until([&] { return !file_manager.calls.empty(); }));
  EXPECT_EQ(file_manager.calls.front(),
            std::vector<std::string>{"file://" + home_.downloads().string() + "/song%20one.mp3"});
}

}  // namespace
}  // namespace plenatrix::testing
