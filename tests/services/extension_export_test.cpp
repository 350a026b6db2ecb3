// The browser extension export in-process: the token file, the salt, the three files, the reveal,
// and the admission cases the popup script must decide as the host does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <regex>

#include "core/desktop_shell.h"
#include "core/event_hub.h"
#include "core/file_io.h"
#include "core/link_admission.h"
#include "services/commands.h"
#include "services/extension_export.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// Records what the command asks of the desktop shell.
class RecordingShell : public DesktopShell {
 public:
  bool has_desktop() const override { return false; }
  // Answers at once with null, so a command that asked for a choice would not be left waiting.
  void choose(DialogKind, std::function<void(nlohmann::json)> done) override { done(nullptr); }
  void reveal(const fs::path& entry) override { revealed.push_back(entry); }
  void offer_files(const std::vector<fs::path>&) override {}
  void open_url(const std::string&) override {}
  // The signature forbids returning, so a restart asked for by mistake ends the test program
  // visibly.
  [[noreturn]] void restart() override { std::abort(); }
  std::vector<fs::path> revealed;
};

// Carries the recorded paths out of run_export, whose shell is gone by the time a test looks at
// them.
struct Export {
  Reply reply;
  std::vector<fs::path> revealed;
};

// Runs the command to its end on the calling thread. co_spawn only queues the coroutine; io.run()
// executes it and returns when no work is left, so future.get() does not block and rethrows
// anything the command threw. The shell and the hub are locals that outlive the run, and each call
// starts with an empty record.
Export run_export() {
  boost::asio::io_context io;
  RecordingShell shell;
  EventHub events;
  HostContext context{io.get_executor(), shell, events};
  auto future = boost::asio::co_spawn(io, open_chrome_extension_folder(Args{}, context), boost::asio::use_future);
  io.run();
  return {future.get(), shell.revealed};
}

// The file must be readable, since the result is dereferenced unchecked.
std::string file_text(const fs::path& path) { return *read_file(path); }

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(ExtensionExport, FirstExportWritesTokenAndFilesAndRevealsTheFolder) {
  TestHome home;
  auto folder = home.data_folder() / "chrome-extension";
  auto result = run_export();
  ASSERT_TRUE(result.reply) << result.reply.error();
  EXPECT_EQ(*result.reply, nlohmann::json(folder.string()));
  // Comparing whole vectors also proves that the folder was revealed once and nothing else was.
  EXPECT_EQ(result.revealed, std::vector<fs::path>{folder});

  std::string token = file_text(home.data_folder() / "ws.token");
  // regex_match covers the whole text, so even a trailing newline in the file would fail. The
  // token is 64 hex digits, or 32 bytes; the salt below is 32 digits, or 16 bytes.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  std::string salt = file_text(home.data_folder() / "ws.salt");
  EXPECT_TRUE(std::regex_match(salt, std::regex("[0-9a-f]{32}"))) << salt;
  // popup.js is held to the same owner-only mode as the token file because it contains the token
  // in plain text.
  for (const char* secret : {"ws.token", "ws.salt", "chrome-extension/popup.js"})
    EXPECT_EQ(mode_of(home.data_folder() / secret), fs::perms::owner_read | fs::perms::owner_write) << secret;

  std::string script = file_text(folder / "popup.js");
  EXPECT_EQ(script.find("%%"), std::string::npos);
  EXPECT_NE(script.find("const WS_TOKEN = \"" + token + "\";"), std::string::npos);
  EXPECT_NE(script.find("const WS_PORT = 9001;"), std::string::npos);
  // dump() without an argument writes no spaces, so the script must hold the list in exactly this
  // compact form.
  EXPECT_NE(script.find("const NON_MEDIA_KEYWORDS = " + nlohmann::json(built_in_non_media_keywords()).dump() + ";"),
            std::string::npos);

  // ordered_json keeps the keys as listed, where plain json would sort them and the text
  // comparison below would fail. The two permission strings form an array; the doubled braces
  // after "action" are what make that value an object.
  nlohmann::ordered_json manifest = {
      {"manifest_version", 3},
      {"name", "Vantorix Link Grabber"},
      {"version", "1.0"},
      {"description", "Sends all open tab URLs to Vantorix desktop app for bulk downloading."},
      {"permissions", {"tabs", "activeTab"}},
      {"action", {{"default_popup", "popup.html"}}},
  };
  EXPECT_EQ(file_text(folder / "manifest.json"), manifest.dump(2) + "\n");

  std::string html = file_text(folder / "popup.html");
  for (const char* part :
       {R"(<button id="send-btn" class="neon-btn">Download Media Tabs</button>)",
        R"(<div id="status" class="status-text">Ready</div>)", R"(<script src="popup.js"></script>)"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

TEST(ExtensionExport, LaterExportsKeepTheTokenAndRewriteTheSameFiles) {
  TestHome home;
  ASSERT_TRUE(run_export().reply);
  auto folder = home.data_folder() / "chrome-extension";
  std::map<std::string, std::string> before;
  for (const char* name : {"ws.token", "ws.salt", "chrome-extension/popup.html", "chrome-extension/popup.js",
                           "chrome-extension/manifest.json"})
    before[name] = file_text(home.data_folder() / name);
  // With one file gone, the second export must write it again; otherwise the comparison could pass
  // on files merely left over from the first.
  fs::remove(folder / "popup.html");
  ASSERT_TRUE(run_export().reply);
  for (const auto& [name, text] : before) EXPECT_EQ(file_text(home.data_folder() / name), text) << name;
}

TEST(ExtensionExport, StoredTokenIsTrimmedAndABlankOneReplaced) {
  TestHome home;
  auto token_file = home.data_folder() / "ws.token";
  auto script = home.data_folder() / "chrome-extension" / "popup.js";
  // A fresh home need not have the data folder yet, and the token is planted before any export
  // could create it.
  fs::create_directories(home.data_folder());

  ASSERT_TRUE(write_file_whole(token_file, "  custom-token\n"));
  ASSERT_TRUE(run_export().reply);
  // Trimming applies only to the value put into the script; the spaces and the newline remain in
  // the file.
  EXPECT_NE(file_text(script).find("const WS_TOKEN = \"custom-token\";"), std::string::npos);
  EXPECT_EQ(file_text(token_file), "  custom-token\n");  // reused as it is

  // Whitespace alone trims to nothing, so it counts as no token, and the new one must appear in
  // both the file and the script.
  ASSERT_TRUE(write_file_whole(token_file, " \n\t "));
  ASSERT_TRUE(run_export().reply);
  std::string fresh = file_text(token_file);
  EXPECT_TRUE(std::regex_match(fresh, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(file_text(script).find(fresh), std::string::npos);

  // Not UTF-8: treated as absent.
  ASSERT_TRUE(write_file_whole(token_file, "\xff\xfe"));
  ASSERT_TRUE(run_export().reply);
  EXPECT_TRUE(std::regex_match(file_text(token_file), std::regex("[0-9a-f]{64}")));
}

TEST(ExtensionExport, TokensDependOnTheSaltAndTheSaltOnTheInstallation) {
  std::string first_salt, second_salt;
  {
    // Each block has its own home, which ends with the block, so the second salt comes from a
    // separate installation.
    TestHome home;
    first_salt = installation_salt();
    EXPECT_EQ(installation_salt(), first_salt);  // kept
  }
  {
    TestHome home;
    second_salt = installation_salt();
  }
  EXPECT_NE(first_salt, second_salt);
  EXPECT_NE(derive_token(first_salt), derive_token(second_salt));
  EXPECT_TRUE(std::regex_match(derive_token(first_salt), std::regex("[0-9a-f]{64}")));
}

TEST(ExtensionExport, PopupScriptValuesAreFilledInAsJsonTexts) {
  TestHome home;
  ::setenv("PLENATRIX_NON_MEDIA_KEYWORDS", "example.org/private, Streams.example", 1);
  // The token's placeholder stands inside quotes in the template, so only the escaped characters
  // are filled in, without quotes of their own. The port and the keyword list stand bare.
  std::string script = render_popup_script(
      "a=\"%%WS_TOKEN%%\"; b=%%WS_PORT%%; c=%%NON_MEDIA_KEYWORDS%%; d=\"%%WS_TOKEN%%\"", "to\"ken</\\", 12345);
  ::unsetenv("PLENATRIX_NON_MEDIA_KEYWORDS");
  EXPECT_EQ(script, R"(a="to\"ken</\\"; b=12345; c=["example.org/private","streams.example"]; d="to\"ken</\\")");
}

TEST(ExtensionExport, ExportedPortFollowsTheSetting) {
  TestHome home;
  ::setenv("PLENATRIX_LINK_RECEIVER_PORT", "12345", 1);
  // Goes through the program's command line, which inherits the variable set above and prints the
  // reply as JSON with a newline.
  auto result = testing::run_plenatrix({"call", "open_chrome_extension_folder"});
  ::unsetenv("PLENATRIX_LINK_RECEIVER_PORT");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  auto folder = home.data_folder() / "chrome-extension";
  EXPECT_EQ(result.out, nlohmann::json(folder.string()).dump() + "\n");
  EXPECT_NE(file_text(folder / "popup.js").find("const WS_PORT = 12345;"), std::string::npos);
}

// The cases the browser test also puts to the popup script: both must decide them as listed.
TEST(ExtensionExport, SharedAdmissionCasesHoldForTheHost) {
  std::ifstream file(std::string(PLENATRIX_SOURCE_DIR) + "/tests/services/admission_cases.json");
  auto cases = nlohmann::json::parse(file);
  // Guards against an emptied case file, with which the loop would pass without checking anything.
  ASSERT_GT(cases.size(), 20u);
  for (const auto& c : cases) {
    // Each case is a pair of link and expected verdict. A link that does not parse counts as
    // refused, and the && keeps it from being dereferenced.
    auto link = url::parse(c[0].get<std::string>());
    bool admitted = link && is_supported_media_url(*link);
    EXPECT_EQ(admitted, c[1].get<bool>()) << c[0];
  }
}

}  // namespace
}  // namespace plenatrix
