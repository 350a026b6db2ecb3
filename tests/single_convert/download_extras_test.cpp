// download_media_stream and the batch with subtitles, chapters, tags and cover art and a file-name pattern: the
// exact yt-dlp argument lists in a new install (tags on) through a recording stand-in, the lists of the switch
// turned off (exactly those without the choices), and the refused choices that start no tool.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/support/in_process_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestHome;
using Strings = std::vector<std::string>;
using Host = testing::InProcessHost;

const std::string kLink = "https://media.example.com/watch?v=abc";

void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The list of a kept download: the use's options, the extras before the link, then what follows the link.
Strings download_list(const Strings& extras, const std::string& tools, const std::string& home_path,
                      const std::string& temp_path, const std::string& output_template, const Strings& additions) {
  Strings list{"--js-runtimes", "node", "--print", "after_move:filepath"};
  list.insert(list.end(), extras.begin(), extras.end());
  list.insert(list.end(),
              {kLink, "--ffmpeg-location", tools, "--paths", "home:" + home_path, "--paths", "temp:" + temp_path,
               "--output", output_template, "--no-playlist", "--concurrent-fragments", "8", "--postprocessor-args",
               "ffmpeg:-threads 0 -preset superfast", "--no-check-certificate", "--no-mtime"});
  list.insert(list.end(), additions.begin(), additions.end());
  list.insert(list.end(), {"--progress", "--newline"});
  return list;
}

const Strings kMp3{"--extract-audio", "--audio-format", "mp3", "--audio-quality", "0"};
const Strings kM4a{"--extract-audio", "--audio-format", "m4a", "--audio-quality", "0"};
const Strings kMp4{
    "-S",
    "vcodec:h264,res,acodec:m4a",
    "-f",
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / "
    "bestvideo+bestaudio / best",
    "--recode-video",
    "mp4"};
const Strings kWebm{"-f", "bv*[ext=webm]+ba[ext=webm]/b[ext=webm]"};

TEST(DownloadExtras, ArgumentListsOfANewInstallAndWithTheSwitchOff) {
  TestHome home;
  write_script(home.tool_folder() / "aria2c", "#!/bin/sh\nexit 0\n");
  home.install_recorder("yt-dlp");
  // A real tone: the produced file is checked for a stream before the download counts as done.
  fs::path produced = testing::make_tone(home.downloads() / "Produced Title.mp3", 0.2);
  testing::ScopedEnv env;
  env.set("PLENATRIX_RECORD_STDOUT", "[download] 100%\n" + produced.string() + "\n");
  Host host;
  // No config.json before this host started: a new install, tags and cover art on.
  ASSERT_EQ(*host.call("get_embed_metadata", json::object()), json(true));

  const std::string tools = home.tool_folder().string();
  const std::string downloads = home.downloads().string();
  struct Case {
    std::string what;
    std::string format;
    json extras;          // added to the arguments
    json pattern;         // set_file_name_pattern's value
    Strings before_link;  // the extras' options
    std::string output_template;
    Strings additions;
  };
  const Case cases[] = {
      {"mp3, tags and cover art",
       "mp3",
       json::object(),
       nullptr,
       {"--embed-metadata", "--embed-thumbnail", "--convert-thumbnails", "jpg"},
       "%(title)s.%(ext)s",
       kMp3},
      {"mp4, English subtitles embedded",
       "mp4",
       {{"subtitles", {{"languages", {"en"}}, {"embed", true}}}},
       nullptr,
       {"--sub-langs", "en", "--embed-subs", "--embed-metadata", "--embed-thumbnail"},
       "%(title)s.%(ext)s",
       kMp4},
      {"m4a, subtitles as srt, captions, chapters, artist - title",
       "m4a",
       {{"subtitles", {{"languages", {"en", "de"}}, {"auto", true}}}, {"chapters", "embed"}},
       "{artist} - {title}",
       {"--write-subs", "--sub-langs", "en,de", "--write-auto-subs", "--convert-subs", "srt", "--embed-chapters",
        "--embed-metadata", "--embed-thumbnail"},
       "%(artist,uploader)s - %(title)s.%(ext)s",
       kM4a},
      {"webm holds no tags; chapters embedded; a playlist folder",
       "webm",
       {{"chapters", "embed"}},
       "{playlist}/{index} - {title}",
       {"--embed-chapters"},
       "./%(playlist_title,playlist)s/%(playlist_index)02d - %(title)s.%(ext)s",
       kWebm},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(host.call("set_file_name_pattern", {{"value", c.pattern}}).ok());
    json args{{"url", kLink}, {"format", c.format}, {"isTemp", false}};
    args.update(c.extras);
    auto reply = host.call("download_media_stream", args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    auto log = home.recorded("yt-dlp");
    ASSERT_EQ(log.size(), ++runs);
    Strings argv = log.back().at("argv").get<Strings>();
    auto temp = std::find_if(argv.begin(), argv.end(), [](const std::string& a) { return a.starts_with("temp:"); });
    ASSERT_NE(temp, argv.end());
    EXPECT_EQ(argv, download_list(c.before_link, tools, downloads, temp->substr(5), c.output_template, c.additions));
  }

  // A temporary file (the cutter's) gets none of the choices and keeps its own name.
  ASSERT_TRUE(host.call("set_file_name_pattern", {{"value", "{id}"}}).ok());
  ASSERT_TRUE(host.call("download_media_stream",
                        {{"url", kLink}, {"format", "mp4"}, {"isTemp", true}, {"subtitles", {{"languages", {"en"}}}}})
                  .ok());
  Strings temp_run = home.recorded("yt-dlp").back().at("argv").get<Strings>();
  EXPECT_EQ(Strings(temp_run.begin(), temp_run.begin() + 5),
            (Strings{"--js-runtimes", "node", "--print", "after_move:filepath", kLink}));
  EXPECT_TRUE(std::regex_match(temp_run.at(12), std::regex(R"(temp_media_\d+\.%\(ext\)s)"))) << temp_run.at(12);

  // The switch off and no pattern: exactly the list without the choices.
  ASSERT_EQ(*host.call("set_embed_metadata", {{"value", false}}), json(false));
  ASSERT_TRUE(host.call("set_file_name_pattern", {{"value", nullptr}}).ok());
  ASSERT_TRUE(host.call("download_media_stream", {{"url", kLink}, {"format", "mp3"}, {"isTemp", false}}).ok());
  Strings plain = home.recorded("yt-dlp").back().at("argv").get<Strings>();
  auto temp = std::find_if(plain.begin(), plain.end(), [](const std::string& a) { return a.starts_with("temp:"); });
  ASSERT_NE(temp, plain.end());
  EXPECT_EQ(plain, download_list({}, tools, downloads, temp->substr(5), "%(title)s.%(ext)s", kMp3));
}

// A choice the host cannot use is refused before any tool runs, with its text.
TEST(DownloadExtras, RefusedChoicesStartNoTool) {
  TestHome home;
  home.install_recorder("yt-dlp");
  Host host;
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const json single{{"url", kLink}, {"format", "mp4"}, {"isTemp", false}};
  const json batch{{"urls", {kLink}}, {"format", "mp4"}};
  auto with = [](json base, const json& more) {
    base.update(more);
    return base;
  };
  const Case cases[] = {
      {"download_media_stream", with(single, {{"subtitles", {{"languages", {"en;rm"}}}}}),
       R"(Invalid subtitles choice: {"languages":["en;rm"]})"},
      {"download_media_stream", with(single, {{"subtitles", {{"languages", json::array()}}}}),
       R"(Invalid subtitles choice: {"languages":[]})"},
      {"download_media_stream", with(single, {{"chapters", "both"}}), "Invalid chapters choice: both"},
      {"download_multiple_media_async", with(batch, {{"subtitles", {{"embed", true}}}}),
       R"(Invalid subtitles choice: {"embed":true})"},
      {"download_multiple_media_async", with(batch, {{"chapters", "split"}}), "Invalid chapters choice: split"},
  };
  for (const auto& c : cases) {
    auto reply = host.call(c.command, c.args);
    ASSERT_FALSE(reply.ok()) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(reply.code(), ErrorCode::InvalidArgument);
  }
  auto typed = host.call("download_media_stream", with(single, {{"subtitles", "en"}}));
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.code(), ErrorCode::InvalidArgument);
  EXPECT_TRUE(home.recorded("yt-dlp").empty());
}

// The settings commands: a round trip, refused values that store nothing, and the other settings kept.
TEST(DownloadExtras, SettingsCommands) {
  TestHome home;
  fs::create_directories(home.data_folder());
  // An install from before the switch: its config.json has no embed_metadata, so tags stay off.
  std::ofstream(home.data_folder() / "config.json") << R"({"speed_limit":"2M"})";
  Host host;
  EXPECT_EQ(*host.call("get_embed_metadata", json::object()), json(false));
  EXPECT_EQ(*host.call("get_file_name_pattern", json::object()), json(nullptr));
  EXPECT_EQ(*host.call("set_embed_metadata", {{"value", true}}), json(true));
  EXPECT_EQ(*host.call("get_embed_metadata", json::object()), json(true));
  EXPECT_EQ(*host.call("set_file_name_pattern", {{"value", " {title} [{id}] "}}), json("{title} [{id}]"));
  EXPECT_EQ(*host.call("get_file_name_pattern", json::object()), json("{title} [{id}]"));
  for (const char* refused : {"{nope}", "/abs/{title}", "../{title}", "a/b/c", "{title}\\x", "$HOME"}) {
    auto reply = host.call("set_file_name_pattern", {{"value", refused}});
    ASSERT_FALSE(reply.ok()) << refused;
    EXPECT_EQ(reply.error(), std::string("Invalid file name pattern: ") + refused);
    EXPECT_EQ(reply.code(), ErrorCode::InvalidArgument);
  }
  EXPECT_EQ(*host.call("get_file_name_pattern", json::object()), json("{title} [{id}]"));
  auto mistyped = host.call("set_embed_metadata", {{"value", "yes"}});
  ASSERT_FALSE(mistyped.ok());
  EXPECT_EQ(mistyped.code(), ErrorCode::InvalidArgument);
  EXPECT_EQ(json::parse(home.config_text()),
            (json{{"speed_limit", "2M"}, {"embed_metadata", true}, {"file_name_pattern", "{title} [{id}]"}}));
  EXPECT_EQ(*host.call("set_file_name_pattern", {{"value", "  "}}), json(nullptr));
  EXPECT_EQ(*host.call("get_file_name_pattern", json::object()), json(nullptr));
}

}  // namespace
}  // namespace plenatrix
