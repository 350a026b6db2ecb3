// The GTK shell in this process: window operations from a runtime thread, file dialogs through the
// commands, the clipboard offer, revealing over D-Bus, dropped URI lists, the start-up step without icon.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "app/dispatcher.h"
#include "app/host.h"
#include "app/window_operations.h"
#include "core/media_formats.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/tray.h"
#include "tests/platform/session_services.h"
#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include <gdk/gdkx.h>

#include "tests/platform/desktop_probe.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

// Waits for a future that needs GTK to make progress: polls it with a zero wait while the main
// loop runs on this thread, where a plain get() would stop the loop. get() uses the future up, so
// each one can be passed here once.
template <class T>
T pump_for(std::future<T>& future) {
  pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return future.get();
}

// Puts a real window with an attached shell on the X display. Tests drive the shell from other
// threads or through commands, keep GTK running on this thread meanwhile, and check the outcome on
// the X server through the probe's separate connection.
class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plain pointer is taken before the shell moves into the runtime, because the tests go on
    // calling the shell directly.
    auto shell = std::make_unique<gtk::GtkShell>(std::vector<std::string>{PLENATRIX_BINARY});
    shell_ = shell.get();
    runtime_ = std::make_unique<HostRuntime>(std::move(shell));
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "shell test");
    // The start height of 800 differs from the 720 that the size test asks for first, so that test
    // cannot pass on the initial size.
    gtk_window_set_default_size(window_, 475, 800);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_resizable(window_, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), gtk_label_new("page"));
    shell_->attach_window(window_);
    gtk_widget_show_all(GTK_WIDGET(window_));
    // The window has an id only after GTK realises it. Testing for 0 first keeps the probe from
    // asking the server about a window that does not exist yet.
    ASSERT_TRUE(pump_until([&] { return xid() != 0 && x_.mapped(xid()); }));
  }
  void TearDown() override {
    // The runtime owns the shell and goes first, while the window attached to it still exists;
    // shell_ must not be used after this.
    runtime_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
    pump_until([] { return true; });
  }

  // The X id of the test window, or 0 as long as GTK has not created its GdkWindow. It is looked
  // up on each call instead of being stored.
  Window xid() {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    return w ? gdk_x11_window_get_xid(w) : 0;
  }

  // A window operation as the page's listener delivers it: from a runtime thread.
  Result<json> operate(const std::string& op, json args = json::object()) {
    // The lambda refers to op and args of this call. They outlive it because pump_for returns only
    // after the operation has finished.
    auto future = std::async(std::launch::async, [&] { return run_window_operation(*shell_, op, args); });
    return pump_for(future);
  }

  // A command invoked the way the page's listener does, its reply awaited while GTK runs here.
  std::future<Reply> invoke_command(const std::string& name, json args = json::object()) {
    // Returns at once with the future, so a test can find and answer a dialog before it waits for
    // the reply with pump_for.
    return boost::asio::co_spawn(runtime_->context().executor, invoke(runtime_->context(), name, std::move(args)),
                                 boost::asio::use_future);
  }

  // The file chooser a dialog command opened (GtkFileChooserNative falls back to a GTK dialog here).
  GtkDialog* open_chooser() {
    // The command opens its dialog from the runtime's side, so the list of toplevels is read again
    // on each poll until a visible chooser is in it. The result is null when none appears in time,
    // and callers assert on that. GTK keeps ownership of the dialog; g_list_free releases just the
    // list.
    GtkDialog* found = nullptr;
    pump_until([&] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* t = toplevels; t; t = t->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
          found = GTK_DIALOG(t->data);
      g_list_free(toplevels);
      return found != nullptr;
    });
    return found;
  }

  // Constructed before SetUp creates the runtime and destroyed after TearDown has ended it, so the
  // folders exist for the runtime's whole life.
  TestHome home_;
  // Has a display connection of its own, so it reports what the X server holds and not what GTK
  // believes about its window.
  XProbe x_;
  // Borrowed: runtime_ owns the shell.
  gtk::GtkShell* shell_ = nullptr;
  std::unique_ptr<HostRuntime> runtime_;
  GtkWindow* window_ = nullptr;
};

// Runs two rounds: first a fixed 475 by 720 window, then a resizable one with limits of 300 by 400
// and 900 by 1000 and a size between them. Each result is read back from the X server.
TEST_F(GtkShellTest, SizeOperationsReachTheWindow) {
  ASSERT_TRUE(operate("set_min_size", {{"width", 475}, {"height", 720}}));
  ASSERT_TRUE(operate("set_max_size", {{"width", 475}, {"height", 720}}));
  ASSERT_TRUE(operate("set_size", {{"width", 475}, {"height", 720}}));
  ASSERT_TRUE(operate("set_resizable", {{"resizable", false}}));
  // The height is the telling value, since the width was 475 from the start. It is polled because
  // the server applies a resize some time after the operation has replied.
  EXPECT_TRUE(pump_until([&] { return x_.attributes(xid()).height == 720; })) << x_.attributes(xid()).height;
  EXPECT_EQ(x_.attributes(xid()).width, 475);

  ASSERT_TRUE(operate("set_resizable", {{"resizable", true}}));
  ASSERT_TRUE(operate("set_min_size", {{"width", 300}, {"height", 400}}));
  ASSERT_TRUE(operate("set_max_size", {{"width", 900}, {"height", 1000}}));
  // The maximum was set last and was 720 before, so once 1000 shows up the minimum set before it
  // is expected in the same hints.
  ASSERT_TRUE(pump_until([&] { return x_.size_hints(xid()).max_height == 1000; }));
  auto hints = x_.size_hints(xid());
  EXPECT_EQ(hints.min_width, 300);
  EXPECT_EQ(hints.min_height, 400);
  EXPECT_EQ(hints.max_width, 900);
  ASSERT_TRUE(operate("set_size", {{"width", 600}, {"height", 650}}));
  EXPECT_TRUE(pump_until([&] { return x_.attributes(xid()).width == 600 && x_.attributes(xid()).height == 650; }));

  ASSERT_TRUE(operate("center"));
  int screen_width = DisplayWidth(x_.display(), DefaultScreen(x_.display()));
  int screen_height = DisplayHeight(x_.display(), DefaultScreen(x_.display()));
  // The centred corner follows from the 600 by 650 size set above: on a 1280 by 1024 screen it is
  // (1280 - 600) / 2 = 340 and (1024 - 650) / 2 = 187. One pixel either way is allowed for
  // rounding when the difference is odd.
  EXPECT_TRUE(pump_until([&] {
    auto [x, y] = x_.position(xid());
    return std::abs(x - (screen_width - 600) / 2) <= 1 && std::abs(y - (screen_height - 650) / 2) <= 1;
  }));
}

// Paints two colours one after the other, in two notations, so the second also shows that a new
// background replaces the earlier one.
TEST_F(GtkShellTest, BackgroundOperationPaintsTheWindowWhereNothingElseIs) {
  // Reads the pixel at (2, 2), away from the label, and masks it to its low 24 bits, red in the
  // highest byte. An image that cannot be fetched gives 0, which equals neither expected colour,
  // so the poll goes on.
  auto corner = [&] {
    auto a = x_.attributes(xid());
    XImage* image = XGetImage(x_.display(), xid(), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    unsigned long pixel = image ? XGetPixel(image, 2, 2) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    return pixel;
  };
  // The decimal parts 11, 0 and 26 are 0b, 00 and 1a in hexadecimal, hence 0x0b001a.
  for (auto [colour, rgb] : {std::pair{"rgb(11, 0, 26)", 0x0b001aul}, std::pair{"#f5f5f7", 0xf5f5f7ul}}) {
    ASSERT_TRUE(operate("set_background", {{"color", colour}}));
    EXPECT_TRUE(pump_until([&] { return corner() == rgb; })) << colour << ": " << std::hex << corner();
  }
}

// The window's close (the page's ✕ or the window manager's request) hides the window only when a tray
// host can bring it back; otherwise it ends the application, asking first while jobs run. Quit always asks
// while jobs run, unless the user has confirmed.
TEST_F(GtkShellTest, ClosingHidesWithATrayHostElseEndsAskingFirstWhileJobsRun) {
  struct Case {
    bool tray;
    // What the shell's job counter will answer; no real job runs.
    std::size_t jobs;
    const char* how;  // a window operation, or "window manager" for its close request
    json args;
    const char* outcome;  // "hidden", "asked" or "quit"
  };
  // With a tray host, closing hides the window whatever the number of jobs. Quit ignores the tray
  // host, and an explicit "confirmed": false counts like no confirmation. The args of the "window
  // manager" rows are not used.
  const Case cases[] = {
      {true, 0, "close", json::object(), "hidden"},      {true, 2, "close", json::object(), "hidden"},
      {true, 0, "window manager", nullptr, "hidden"},    {false, 0, "close", json::object(), "quit"},
      {false, 0, "window manager", nullptr, "quit"},     {false, 1, "close", json::object(), "asked"},
      {false, 3, "window manager", nullptr, "asked"},    {false, 1, "quit", json::object(), "asked"},
      {false, 1, "quit", {{"confirmed", true}}, "quit"}, {true, 1, "quit", {{"confirmed", false}}, "asked"},
      {true, 0, "quit", json::object(), "quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.tray ? " with a tray host, " : " without a tray host, ") +
                 std::to_string(c.jobs) + " jobs");
    // Lives for one round, so a row without a tray host never inherits the one from the row
    // before.
    std::unique_ptr<TrayHost> tray;
    if (c.tray) tray = std::make_unique<TrayHost>();
    std::vector<std::string> heard;
    // The callbacks stand in for the job count, the question and the end of the application, and
    // the last two just record their name. They refer to this round's c and heard, so each round
    // has to install its own set before it closes anything.
    shell_->set_closing({[&] { return c.jobs; }, [&] { heard.push_back("asked"); }, [&] { heard.push_back("quit"); }});
    // An earlier round may have left the window hidden.
    gtk_widget_show(GTK_WIDGET(window_));
    ASSERT_TRUE(pump_until([&] { return x_.mapped(xid()); }));
    if (std::string(c.how) == "window manager") {
      x_.request_close(xid());
      // The close request is only a message to the window, with no reply to wait for. Either a
      // recorded callback or a hidden window ends the wait, and the checks below decide whether it
      // was the right one.
      pump_until([&] { return !heard.empty() || !gtk_widget_get_visible(GTK_WIDGET(window_)); }, 30);
    } else {
      ASSERT_TRUE(operate(c.how, c.args));
    }
    std::string outcome = c.outcome;
    if (outcome == "hidden") {
      EXPECT_TRUE(pump_until([&] { return !x_.mapped(xid()); }));
      EXPECT_EQ(heard, std::vector<std::string>{});
    } else {
      // Comparing the whole list demands exactly one callback, so "asked" followed by "quit" fails
      // too. For a window operation nothing is awaited here: the callback must have run by the
      // time the operation replied.
      EXPECT_EQ(heard, std::vector<std::string>{outcome});
      // Both callbacks merely record, so nothing but the shell itself could have hidden the
      // window.
      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_))) << "the window went away";
    }
  }
}

// Each refusal must carry its exact message and leave the window visible.
TEST_F(GtkShellTest, RefusesBadOperationsAndUrlsOutsideThePagePatterns) {
  struct Case {
    const char* op;
    json args;
    const char* error;
  };
  // A value of the wrong type is reported as missing: the string "400" gives "missing number
  // width", while the number -5 has the right type and gives "invalid width".
  const Case cases[] = {
      {"maximize_everything", json::object(), "Unknown window operation maximize_everything"},
      {"set_size", {{"width", 400}}, "missing number height"},
      {"set_size", {{"width", "400"}, {"height", 300}}, "missing number width"},
      {"set_min_size", {{"width", -5}, {"height", 300}}, "invalid width"},
      {"set_resizable", {{"resizable", "yes"}}, "missing boolean resizable"},
      {"set_background", {{"color", "not a colour"}}, "invalid color"},
      {"set_background", json::object(), "missing string color"},
      {"open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open file:///etc/passwd"},
      {"open_url", {{"url", "javascript:alert(1)"}}, "Not allowed to open javascript:alert(1)"},
      {"open_url", {{"url", "ftp://example.org/"}}, "Not allowed to open ftp://example.org/"},
      {"open_url", json::object(), "missing string url"},
  };
  for (const auto& c : cases) {
    auto reply = operate(c.op, c.args);
    ASSERT_FALSE(reply) << c.op << " " << c.args;
    EXPECT_EQ(reply.error(), c.error);
  }
  // Permitted addresses are put to the predicate alone, so the test launches no browser or mail
  // program. The upper-case HTTPS shows that the scheme is matched without regard to case.
  for (const char* url : {"http://x", "HTTPS://x", "mailto:a@b", "tel:+1"}) EXPECT_TRUE(gtk::page_may_open(url)) << url;
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

// Cancelling is an answer, not a failure: null where one path is expected, an empty array where
// several are.
TEST_F(GtkShellTest, DialogCommandsAnswerNullOrEmptyWhenCancelled) {
  const std::pair<const char*, json> cases[] = {
      {"select_directory", json(nullptr)},
      {"select_local_file", json(nullptr)},
      {"select_multiple_local_files", json::array()},
  };
  for (const auto& [command, expected] : cases) {
    auto reply = invoke_command(command);
    GtkDialog* chooser = open_chooser();
    ASSERT_NE(chooser, nullptr) << command;
    // Sends the response a click on Cancel would give; the command's reply stays pending until
    // then.
    gtk_dialog_response(chooser, GTK_RESPONSE_CANCEL);
    auto answer = pump_for(reply);
    ASSERT_TRUE(answer) << command << ": " << answer.error();
    EXPECT_EQ(*answer, expected) << command;
  }
}

TEST_F(GtkShellTest, DialogCommandsAnswerTheChosenPaths) {
  fs::path folder = home_.root() / "media files";
  fs::create_directories(folder);
  // The mixed-case extensions check that the filter ignores case, and notes.txt is there to be
  // filtered out.
  for (const char* name : {"one.mp3", "notes.txt", "two.MKV", "three.Flac"}) std::ofstream(folder / name) << "x";

  auto reply = invoke_command("select_multiple_local_files");
  GtkDialog* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Media Files");
  // GTK 3 offers no getter for a filter's patterns, so the filter is printed as text and searched.
  gchar* filter_text = g_variant_print(gtk_file_filter_to_gvariant(filter), FALSE);
  std::string patterns = filter_text;
  g_free(filter_text);
  // Holds the offset of the previous pattern. Each extension must be found at or after it, which
  // checks the order of the list as well as its content.
  size_t last = 0;
  for (const char* e : {"[mM][pP]3", "[wW][aA][vV]", "[mM]4[aA]", "[mM][pP]4", "[wW][eE][bB][mM]", "[mM][kK][vV]",
                        "[aA][vV][iI]", "[mM][oO][vV]", "[fF][lL][vV]", "[wW][mM][vV]", "[hH][eE][vV][cC]"}) {
    size_t at = patterns.find(std::string("*.") + e);
    ASSERT_NE(at, std::string::npos) << e << " in " << patterns;
    EXPECT_GE(at, last) << e << " out of order in " << patterns;
    last = at;
  }
  // The rest of the filter is the media table's local audio and video inputs.
  for (const std::string& pattern : media_file_filter_patterns())
    EXPECT_NE(patterns.find(pattern), std::string::npos) << pattern << " in " << patterns;
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
  // Everything the filter lets through: the three media files, not the text file.
  ASSERT_TRUE(pump_until([&] {
    // The chooser fills its list in the background, so everything is selected again on each poll
    // until the three media files are there. If notes.txt slipped through, the count of 4 would
    // also end the wait, and the comparison of the answer below would fail.
    gtk_file_chooser_select_all(GTK_FILE_CHOOSER(chooser));
    GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    guint count = g_slist_length(chosen);
    // The caller owns both the list and the file names in it.
    g_slist_free_full(chosen, g_free);
    return count >= 3;
  }));
  gtk_dialog_response(chooser, GTK_RESPONSE_ACCEPT);
  auto answer = pump_for(reply);
  ASSERT_TRUE(answer) << answer.error();
  // The expected order is by name, not the order in which the files were created.
  EXPECT_EQ(*answer, json::array({(folder / "one.mp3").string(), (folder / "three.Flac").string(),
                                  (folder / "two.MKV").string()}));

  auto folder_reply = invoke_command("select_directory");
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), folder.c_str()); }));
  // The selection takes effect some time after it is set. Accepting before the chooser reports
  // this folder could answer with another one.
  ASSERT_TRUE(pump_until([&] {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    bool right = chosen && folder == chosen;
    g_free(chosen);
    return right;
  }));
  gtk_dialog_response(chooser, GTK_RESPONSE_ACCEPT);
  auto folder_answer = pump_for(folder_reply);
  ASSERT_TRUE(folder_answer) << folder_answer.error();
  EXPECT_EQ(*folder_answer, json(folder.string()));
}

// One offer has to serve two formats. The names hold a space and a "#", which must appear as %20
// and %23 in the URIs.
TEST_F(GtkShellTest, OffersFilesOnTheClipboardAsAFileManagerCopy) {
  fs::path first = home_.root() / "cut one.mp3";
  fs::path second = home_.root() / "cut#2.wav";
  shell_->offer_files({first, second});
  std::string uri_list, copied;
  // Polls until the clipboard delivers something for the target; a target that is not offered
  // gives null and is tried again. The bytes are copied by their stated length before the
  // selection data is freed.
  auto read = [&](const char* target, std::string& out) {
    return pump_until([&] {
      GtkSelectionData* data =
          gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(target, FALSE));
      if (data == nullptr) return false;
      out.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), gtk_selection_data_get_length(data));
      gtk_selection_data_free(data);
      return !out.empty();
    });
  };
  ASSERT_TRUE(read("text/uri-list", uri_list));
  ASSERT_TRUE(read("x-special/gnome-copied-files", copied));
  std::string a = "file://" + home_.root().string() + "/cut%20one.mp3";
  std::string b = "file://" + home_.root().string() + "/cut%232.wav";
  // In the URI list each entry, including the last, ends with CR LF. The file manager format
  // starts with the word "copy" and puts a bare newline between entries, with none at the end.
  EXPECT_EQ(uri_list, a + "\r\n" + b + "\r\n");
  EXPECT_EQ(copied, "copy\n" + a + "\n" + b);
  // Reading the list back must undo the escaping and give the original paths in order.
  EXPECT_EQ(gtk::paths_of_uri_list(uri_list), (std::vector<std::string>{first.string(), second.string()}));
}

// Comment lines and addresses other than file URIs are dropped, and the rest is percent-decoded
// byte by byte: %C3%A9 becomes the two UTF-8 bytes of "é".
TEST(DroppedUriList, BecomesLocalPathsOnly) {
  EXPECT_EQ(gtk::paths_of_uri_list("# comment\r\nfile:///tmp/a%20b.mp3\r\nhttps://example.org/x.mp4\r\n"
                                   "file:///home/u/%C3%A9t%C3%A9.wav\r\n"),
            (std::vector<std::string>{"/tmp/a b.mp3", "/home/u/\xC3\xA9t\xC3\xA9.wav"}));
  EXPECT_TRUE(gtk::paths_of_uri_list("").empty());
}

TEST_F(GtkShellTest, ShowFileInFolderRevealsExistingEntriesOnly) {
  FakeFileManager file_manager;
  fs::path file = home_.downloads() / "song (1).mp3";
  std::ofstream(file) << "x";

  // A path that does not exist gets the same null reply as one that does, so the reply cannot tell
  // them apart; the calls recorded by the file manager can.
  auto missing = invoke_command("show_file_in_folder", {{"path", (home_.downloads() / "gone.mp3").string()}});
  auto missing_reply = pump_for(missing);
  ASSERT_TRUE(missing_reply);
  EXPECT_EQ(*missing_reply, json(nullptr));
  auto present = invoke_command("show_file_in_folder", {{"path", file.string()}});
  auto present_reply = pump_for(present);
  ASSERT_TRUE(present_reply);
  EXPECT_EQ(*present_reply, json(nullptr));

  ASSERT_TRUE(pump_until([&] { return !file_manager.calls.empty(); }));
  // The missing path was asked for first; the only call is the present file's.
  EXPECT_EQ(file_manager.calls.front(),
            std::vector<std::string>{"file://" + home_.downloads().string() + "/song%20(1).mp3"});
  // This condition never holds, so GTK runs for the full half second and a late second call would
  // still be counted below.
  pump_until([] { return false; }, 0.5);
  EXPECT_EQ(file_manager.calls.size(), 1u);
}

// No file manager on the session bus: show_file_in_folder opens the folder with its default handler (the argv
// recorder, through a launcher entry of its own in the folders GLib settled on at start-up); with no handler
// either, the command fails saying so, with the folder, instead of doing nothing.
TEST_F(GtkShellTest, ShowFileInFolderOpensTheFolderWithoutAFileManagerElseSaysWhy) {
  fs::path applications = fs::path(g_get_user_data_dir()) / "applications";
  fs::create_directories(applications);
  const fs::path launcher = applications / "plenatrix-test-folders.desktop";
  const fs::path defaults = fs::path(g_get_user_config_dir()) / "mimeapps.list";
  std::ofstream(launcher) << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << PLENATRIX_RECORDER
                          << " %u\nMimeType=inode/directory;\n";
  std::ofstream(defaults) << "[Default Applications]\ninode/directory=plenatrix-test-folders.desktop\n";
  // The log lies in this test's own home, and its path goes into the environment before the launch
  // because a started program inherits the environment of that moment.
  fs::path log = home_.root() / "opened.log";
  ::setenv("PLENATRIX_RECORD_LOG", log.c_str(), 1);
  fs::path folder = home_.root() / "out put";
  fs::create_directories(folder);
  std::ofstream(folder / "clip.mp3") << "x";
  // Asks GIO for any handler of folders, not for the launcher above in particular. The second wait
  // below therefore ends only where no other installed application handles folders.
  auto has_folder_handler = [] {
    GAppInfo* handler = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (handler) g_object_unref(handler);
    return handler != nullptr;
  };
  // GIO learns of the new files through its folder monitor, so the command has to wait until the
  // handler is known.
  ASSERT_TRUE(pump_until(has_folder_handler, 15)) << "GIO never saw the launcher";

  auto opened = invoke_command("show_file_in_folder", {{"path", (folder / "clip.mp3").string()}});
  auto opened_reply = pump_for(opened);
  ASSERT_TRUE(opened_reply) << opened_reply.error();
  EXPECT_EQ(*opened_reply, json(nullptr));
  std::string line;
  // The reply can arrive before the started program has written its line, so the log is opened
  // afresh on each poll.
  EXPECT_TRUE(pump_until([&] {
    std::ifstream in(log);
    return static_cast<bool>(std::getline(in, line));
  }));
  ::unsetenv("PLENATRIX_RECORD_LOG");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(json::parse(line)["argv"], json::array({folder.string()}));  // GIO hands a local folder over as a path

  // Neither a file manager nor a handler of folders.
  fs::remove(launcher);
  fs::remove(defaults);
  // The command must not run while GIO still remembers the removed launcher, or it would take the
  // handler path again.
  ASSERT_TRUE(pump_until([&] { return !has_folder_handler(); }, 15)) << "GIO still knows the removed launcher";
  auto refused = invoke_command("show_file_in_folder", {{"path", (folder / "clip.mp3").string()}});
  auto refused_reply = pump_for(refused);
  ASSERT_FALSE(refused_reply);
  // The failure names the folder, not the clip inside it, and carries a key and a code besides the
  // text.
  EXPECT_EQ(refused_reply.error(), "No file manager could show the folder: " + folder.string());
  EXPECT_EQ(refused_reply.failure().key, "hostNoFileManager");
  EXPECT_EQ(refused_reply.failure().code, ErrorCode::NotFound);
}

// open_file hands the file to the desktop's default application for its content type (here the argv recorder,
// registered for MP3), as GIO's default handler does.
TEST_F(GtkShellTest, OpenFileStartsTheDefaultApplicationOfItsType) {
  fs::path applications = fs::path(g_get_user_data_dir()) / "applications";
  fs::create_directories(applications);
  std::ofstream(applications / "plenatrix-test-player.desktop")
      << "[Desktop Entry]\nType=Application\nName=Player\nExec=" << PLENATRIX_RECORDER << " %f\nMimeType=audio/mpeg;\n";
  // Opening the stream empties an existing file, so defaults written there earlier are replaced,
  // not added to.
  std::ofstream(fs::path(g_get_user_config_dir()) / "mimeapps.list")
      << "[Default Applications]\naudio/mpeg=plenatrix-test-player.desktop\n";
  fs::path log = home_.root() / "played.log";
  ::setenv("PLENATRIX_RECORD_LOG", log.c_str(), 1);
  fs::path file = home_.root() / "out put" / "a song.mp3";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";

  // GIO reads the launcher entries again once its folder monitor has seen the new ones.
  ASSERT_TRUE(pump_until([] {
    // Compares the identifier because another MP3 player may already be the default. The reference
    // GIO returns is released after the identifier has been read.
    GAppInfo* player = g_app_info_get_default_for_type("audio/mpeg", FALSE);
    bool ours = player != nullptr && std::string(g_app_info_get_id(player)) == "plenatrix-test-player.desktop";
    if (player != nullptr) g_object_unref(player);
    return ours;
  }));
  // Called straight on the GTK thread, without a command and so without a reply; the log is the
  // sole evidence of the launch.
  shell_->open_file(file);
  std::string line;
  EXPECT_TRUE(pump_until([&] {
    std::ifstream in(log);
    return static_cast<bool>(std::getline(in, line));
  }));
  ::unsetenv("PLENATRIX_RECORD_LOG");
  ASSERT_FALSE(line.empty());
  // The path has spaces in its folder and its name, and must still arrive as a single argument.
  EXPECT_EQ(json::parse(line)["argv"], json::array({file.string()}));
}

TEST(StartupStep, FailsWithoutDefaultWindowIconAfterStartingTheServices) {
  // The default icon list belongs to the whole process, so it is emptied here in case something
  // earlier in this binary has set it.
  gtk_window_set_default_icon_list(nullptr);
  bool services_started = false;
  // The missing icon fails the step, yet the services callback must have run by then. The tray
  // actions do nothing.
  auto result = gtk::run_startup_step(gtk::TrayActions{[] {}, [] {}, [] {}}, [&] { services_started = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No default window icon");
  EXPECT_TRUE(services_started);

  EXPECT_EQ(gtk::install_default_window_icon(), 3);
  TestHome home;
  auto icon = gtk::export_default_window_icon(home.root() / "icons", "app");
  ASSERT_TRUE(icon) << icon.error();
  // Loading the exported file back proves that it is a readable image, and its size is then
  // checked.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon->c_str(), nullptr);
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 256);
  g_object_unref(pixbuf);
}

}  // namespace
}  // namespace plenatrix::testing
