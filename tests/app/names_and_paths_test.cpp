// What the commands do with the names and paths they are given: an output name is one file name in the
// download folder, a text with NUL is refused by the bridge, the download folder must be an absolute
// folder, and an error quotes no more than the start of a long input.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "core/file_io.h"
#include "core/folders.h"
#include "single_convert/work_folders.h"
#include "tests/support/in_process_host.h"
#include "tests/support/test_home.h"
#include "tests/support/working_folder.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be opened reads as an empty text rather than as an error, so a comparison
// with known bytes also fails when the file is gone.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  // Keyed by full path, so comparing two of these maps shows an added, a removed or a changed
  // file. A folder without files leaves no trace in it.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().string()] = bytes_of(entry.path());
  return files;
}

// Puts each bad name into one argument of an otherwise usable call: 9 sites times 11 names, less
// the 2 skipped below, makes 97 calls that must be refused with the same wording. A plain name and
// format at the end show that ordinary ones pass.
TEST(OutputNames, ANameThatIsAPathIsRefusedBeforeAnyToolRuns) {
  testing::TestHome home;
  std::ofstream(home.tool_folder() / "aria2c") << "present";  // the batch never fetches one
  fs::create_directories(home.root() / "in");
  const fs::path input = testing::make_tone(home.root() / "in" / "talk.mp3", 3);
  // Files outside the download folder that the names below aim at.
  const fs::path other = home.root() / "other";
  fs::create_directories(other);
  // A customName ending in `other/victim` with customFormat `mp3` would reach victim.mp3 here if
  // it were simply joined to a folder.
  for (const char* name : {"victim_segment_1.mp3", "victim.mp3", "victim.zip", "victim_cuts.zip"})
    std::ofstream(other / name) << "the victim's own bytes: " << name;
  const auto before = tree_of(other);
  testing::InProcessHost host;

  const std::string victim = (other / "victim").string();
  // Absolute, climbing and dotted names, both kinds of slash, and control characters: tab, bell,
  // DEL and U+0085, which is C2 85 in UTF-8. The z ends that last escape, since a hex escape takes
  // in every hex digit that follows.
  const std::string names[] = {victim, "../../other/victim", "..",       ".",       " .. ",       "sub/name",
                               "a\\b", "tab\there",          "bell\x07", "del\x7f", "c1\xc2\x85z"};
  const json slice = {{"inputPath", input.string()}, {"startTime", 0}, {"duration", 1}, {"mediaType", "audio"}};
  const json bulk = {{"inputPath", input.string()}, {"cuts", {{0, 1}, {1, 1}}}, {"mediaType", "audio"}};
  const json batch = {{"urls", {input.string()}}, {"format", "mp3"}};
  const json single = {{"url", input.string()}, {"format", "mp3"}, {"isTemp", false}};
  const json exists = {{"customName", "fine"}, {"customFormat", "mp3"}};
  struct Site {
    std::string command;
    json args;
    std::string key;
  };
  // The key replaces or adds one value in a copy of the arguments, so the refusal can be traced to
  // that value.
  const Site sites[] = {
      {"slice_media", slice, "customName"},
      {"slice_media", slice, "customFormat"},
      {"slice_media_bulk", bulk, "customName"},
      {"slice_media_bulk", bulk, "customFormat"},
      {"check_file_exists", exists, "customName"},
      {"check_file_exists", exists, "customFormat"},
      {"download_multiple_media_async", batch, "archiveName"},
      {"download_multiple_media_async", batch, "format"},
      {"download_media_stream", single, "format"},
  };
  for (const auto& site : sites) {
    for (const std::string& name : names) {
      // The commands that trim a name check what they would use; the format of a conversion is used as given.
      const bool trimmed = site.key != "format";
      // Trimmed, this name is `..` and is quoted so in the error. A format keeps its spaces, so
      // the message expected below would not fit it.
      if (!trimmed && name == " .. ") continue;
      json args = site.args;
      args[site.key] = name;
      // Dumped as JSON, a tab or a bell shows as an escape in the trace. The replace handler keeps
      // dump() from throwing on bytes that are not UTF-8.
      SCOPED_TRACE(site.command + " " + site.key + " " +
                   json(name).dump(-1, ' ', false, json::error_handler_t::replace));
      auto reply = host.call(site.command, args);
      ASSERT_FALSE(reply.ok()) << reply->dump();
      EXPECT_EQ(reply.code(), ErrorCode::InvalidArgument);
      EXPECT_EQ(reply.error(), "Invalid file name: " + (name == " .. " ? std::string("..") : name));
    }
  }
  EXPECT_EQ(tree_of(other), before);
  // Has to come before the slice below, which puts a file into this folder.
  EXPECT_TRUE(fs::is_empty(home.downloads()));

  // Plain names still go into the download folder.
  json plain = slice;
  // The outer spaces are dropped and the inner one stays: ` my cut ` with `wav` gives `my
  // cut.wav`.
  plain["customName"] = " my cut ";
  plain["customFormat"] = "wav";
  auto made = host.call("slice_media", plain);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(fs::path(made->get<std::string>()), home.downloads() / "my cut.wav");
  auto taken = host.call("check_file_exists", json{{"customName", "my cut"}, {"customFormat", "wav"}});
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(*taken, json(true));
}

TEST(CommandArguments, ATextWithNulIsRefusedForEveryCommand) {
  testing::TestHome home;
  const fs::path input = testing::make_tone(home.root() / "talk.mp3", 2);
  const fs::path temp = temp_work_folder();
  // This is the file the first case would hit if its text were cut at the NUL, as a C string is:
  // `x`, NUL, `.mp3` would read as `x`.
  std::ofstream(temp / "x") << "kept";
  // The length is needed: built from the literal alone, the string would stop at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  testing::InProcessHost host;
  struct Case {
    std::string command;
    json args;
    std::string key;
  };
  // In most cases the part before the NUL is usable by itself, so a bridge that cut the text there
  // would go on to do the work. In `urls` the NUL sits in the second element, and the error still
  // names the whole argument.
  const Case cases[] = {
      {"delete_temp_file", {{"path", (temp / "x").string() + nul + ".mp3"}}, "path"},
      {"get_media_waveform", {{"path", input.string() + nul + "junk"}}, "path"},
      {"slice_media",
       {{"inputPath", input.string()},
        {"startTime", 0},
        {"duration", 1},
        {"mediaType", "audio"},
        {"customName", "cut" + nul + "/../x"}},
       "customName"},
      {"download_multiple_media_async", {{"urls", {input.string(), input.string() + nul}}, {"format", "mp3"}}, "urls"},
      {"set_custom_download_dir", {{"path", home.root().string() + nul + "x"}}, "path"},
      {"set_page_language", {{"language", "de" + nul}}, "language"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = host.call(c.command, c.args);
    ASSERT_FALSE(reply.ok()) << reply->dump();
    EXPECT_EQ(reply.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(reply.error(),
              "invalid args `" + c.key + "` for command `" + c.command + "`: the text holds a NUL character");
  }
  EXPECT_EQ(bytes_of(temp / "x"), "kept");
  // The text before the NUL was the home's own root, an existing absolute folder, yet no choice
  // was stored.
  EXPECT_FALSE(read_custom_download_dir());
  EXPECT_TRUE(fs::is_empty(home.downloads()));
}

TEST(DownloadFolderSetting, OnlyAnAbsoluteFolderIsTaken) {
  testing::TestHome home;
  const fs::path chosen = home.root() / "chosen";
  fs::create_directories(chosen);
  std::ofstream(home.root() / "plain-file") << "x";
  // "-x" and "relative/dir" exist beside the working folder: still refused, they are not absolute.
  std::optional<testing::ScopedWorkingFolder> working(home.root());
  fs::create_directories(home.root() / "-x");
  fs::create_directories(home.root() / "relative" / "dir");
  testing::InProcessHost host;
  // A valid choice comes first, so that each refusal below can be seen to leave it in place.
  ASSERT_TRUE(host.call("set_custom_download_dir", json{{"path", chosen.string()}}).ok());

  // The first two are refused for being relative although the folders exist. The last two are
  // absolute, but one is missing and one is a file, and they share the other message.
  const std::pair<std::string, std::string> refused[] = {
      {"-x", "The download folder must be an absolute path: -x"},
      {"relative/dir", "The download folder must be an absolute path: relative/dir"},
      {(home.root() / "gone").string(), "Not a folder: " + (home.root() / "gone").string()},
      {(home.root() / "plain-file").string(), "Not a folder: " + (home.root() / "plain-file").string()},
  };
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(text);
    auto reply = host.call("set_custom_download_dir", json{{"path", text}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(reply.error(), error);
    EXPECT_EQ(host.call("get_config_download_dir", json::object()).value(), json(chosen.string()));
  }
  // A relative folder written into config.json by hand is not used either.
  ASSERT_TRUE(write_file_whole(data_folder() / "config.json", R"({"custom_download_dir":"-x"})"));
  // The file was changed without the command, so the setting has to be read from it here. The
  // working folder is still the home's root, where `-x` exists, and the default is used all the
  // same.
  EXPECT_EQ(download_folder(), home.downloads());
  working.reset();

  // Null and an empty text still clear the choice.
  for (const json& reset : {json(nullptr), json(""), json("  ")}) {
    // Chosen anew in each round, otherwise the second and third values would have nothing to
    // clear.
    ASSERT_TRUE(host.call("set_custom_download_dir", json{{"path", chosen.string()}}).ok());
    auto cleared = host.call("set_custom_download_dir", json{{"path", reset}});
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(host.call("get_config_download_dir", json::object()).value(), json(nullptr));
    EXPECT_EQ(download_folder(), home.downloads());
  }
}

TEST(ErrorTexts, ALongInputIsQuotedByItsFirst200Characters) {
  testing::TestHome home;
  testing::InProcessHost host;
  const std::string huge(3 * 1024 * 1024, 'A');
  // 200 letters and one ellipsis, which takes three bytes in UTF-8, so 203 bytes in all.
  const std::string quoted = std::string(200, 'A') + "\u2026";
  // A long path of short folder names, so that the system answers "no such file" rather than "name too long".
  std::string gone_path = "/gone";
  // 5 + 3 * 101 = 308 characters, long enough to be cut at 200.
  for (int i = 0; i < 3; ++i) gone_path += "/" + std::string(100, 'A');
  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  // The limit covers the whole quoted input, not just its tail: `get_stream_port` has 15
  // characters, which leaves 185 of the letters. In the bulk case the slash that makes the name
  // invalid lies beyond the cut and does not show.
  const Case cases[] = {
      {"set_page_language", {{"language", huge}}, "Unknown language: " + quoted},
      {"set_cookies_browser", {{"value", huge}}, "Unknown browser: " + quoted},
      {"set_ytdlp_channel", {{"value", huge}}, "Unknown yt-dlp channel: " + quoted},
      {"set_speed_limit",
       {{"value", huge}},
       "Invalid speed limit: " + quoted + ". Use bytes per second, optionally with K, M or G, such as 500K or 4.2M."},
      {"download_media_stream",
       {{"url", gone_path}, {"format", "mp3"}, {"isTemp", false}},
       "File not found: " + gone_path.substr(0, 200) + "\u2026"},
      {"slice_media_bulk",
       {{"inputPath", "x"}, {"cuts", {{0, 1}}}, {"mediaType", "audio"}, {"customName", huge + "/"}},
       "Invalid file name: " + quoted},
      {"get_stream_port" + huge, json::object(),
       "Command get_stream_port" + std::string(185, 'A') + "\u2026 not found"},
      {"slice_media",
       {{"inputPath", "x"}, {"startTime", huge}, {"duration", 1}, {"mediaType", "audio"}},
       "invalid args `startTime` for command `slice_media`: invalid type: string \"" + quoted + "\", expected f64"},
  };
  for (const auto& c : cases) {
    // One command is itself over 3 MiB long, so the trace takes its start.
    SCOPED_TRACE(c.command.substr(0, 40));
    auto reply = host.call(c.command, c.args);
    ASSERT_FALSE(reply.ok());
    // Stops the test before the comparison below could print megabytes. The longest expected text,
    // that of the speed limit, stays well under 400 bytes.
    ASSERT_LT(reply.error().size(), 400u) << reply.error().substr(0, 400);
    EXPECT_EQ(reply.error(), c.expected);
  }
}

}  // namespace
}  // namespace plenatrix
