// The choices of what a download gives: file-name patterns (accepted ones and their yt-dlp templates, refused
// ones and their texts), the subtitles and chapters arguments, and the stored switch and pattern in config.json.
#include "core/download_choices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/config_file.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::TestHome;
namespace fs = std::filesystem;

TEST(FileNamePattern, AcceptedPatternsAndTheirTemplates) {
  struct Case {
    std::string pattern;
    std::string stored;
    std::string output_template;
    std::string flat_template;
  };
  const Case cases[] = {
      {"{title}", "{title}", "%(title)s.%(ext)s", "%(title)s.%(ext)s"},
      {"  {artist} - {title} ", "{artist} - {title}", "%(artist,uploader)s - %(title)s.%(ext)s",
       "%(artist,uploader)s - %(title)s.%(ext)s"},
      {"{title} [{id}]", "{title} [{id}]", "%(title)s [%(id)s].%(ext)s", "%(title)s [%(id)s].%(ext)s"},
      {"{playlist}/{index} - {title}", "{playlist}/{index} - {title}",
       "./%(playlist_title,playlist)s/%(playlist_index)02d - %(title)s.%(ext)s",
       "%(playlist_index)02d - %(title)s.%(ext)s"},
      {"{uploader} {date} {album}", "{uploader} {date} {album}",
       "%(uploader)s %(upload_date>%Y-%m-%d)s %(album,playlist_title)s.%(ext)s",
       "%(uploader)s %(upload_date>%Y-%m-%d)s %(album,playlist_title)s.%(ext)s"},
      {"100% {title}", "100% {title}", "100%% %(title)s.%(ext)s", "100%% %(title)s.%(ext)s"},
      {"Music/{title}", "Music/{title}", "./Music/%(title)s.%(ext)s", "%(title)s.%(ext)s"},
      {"Mix 2025 – {title} (live)", "Mix 2025 – {title} (live)", "Mix 2025 – %(title)s (live).%(ext)s",
       "Mix 2025 – %(title)s (live).%(ext)s"},
      {"a.b", "a.b", "a.b.%(ext)s", "a.b.%(ext)s"},
  };
  for (const auto& c : cases) {
    auto checked = normalise_file_name_pattern(c.pattern);
    ASSERT_TRUE(checked.ok()) << c.pattern << ": " << checked.error();
    ASSERT_TRUE(checked->has_value()) << c.pattern;
    EXPECT_EQ(**checked, c.stored);
    EXPECT_EQ(output_template_for(*checked), c.output_template) << c.pattern;
    EXPECT_EQ(flat_output_template_for(*checked), c.flat_template) << c.pattern;
  }
  // Blank: the title, exactly as without a pattern.
  for (const char* blank : {"", "   "}) {
    auto checked = normalise_file_name_pattern(blank);
    ASSERT_TRUE(checked.ok());
    EXPECT_FALSE(checked->has_value());
  }
  EXPECT_EQ(output_template_for(std::nullopt), "%(title)s.%(ext)s");
  EXPECT_EQ(flat_output_template_for(std::nullopt), "%(title)s.%(ext)s");
}

TEST(FileNamePattern, RefusedPatternsSayWhich) {
  const std::string refused[] = {
      "{name}",          // unknown field
      "{Title}",         // fields are lower case
      "{title",          // unclosed
      "title}",          // a brace alone
      "/{title}",        // absolute
      "~/{title}",       // the home folder
      "$HOME/{title}",   // an environment variable
      "a/b/{title}",     // two folders
      "/",               // nothing but a slash
      "{title}/",        // an empty part
      " /{title}",       // an empty part after trimming
      "./{title}",       // "."
      "../{title}",      // ".."
      "{playlist}/..",   // ".." as the name
      "a\\{title}",      // a backslash
      "{title}\tx",      // a tab
      "x\x01{title}",    // a control character
      "x\u0085{title}",  // a C1 control character
      std::string(201, 'a'),
  };
  for (const auto& pattern : refused) {
    auto checked = normalise_file_name_pattern(pattern);
    ASSERT_FALSE(checked.ok()) << pattern;
    EXPECT_EQ(checked.code(), ErrorCode::InvalidArgument) << pattern;
    EXPECT_EQ(checked.error().rfind("Invalid file name pattern: ", 0), 0u) << checked.error();
  }
  EXPECT_EQ(normalise_file_name_pattern("{name} x").error(), "Invalid file name pattern: {name} x");
}

TEST(SubtitleChoice, AcceptedAndRefused) {
  auto parsed = parse_subtitle_choice(nlohmann::json{{"languages", {"en", "pt-BR", "en.*", "zh_Hans", "-live_chat"}}});
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_TRUE(parsed->has_value());
  EXPECT_EQ((*parsed)->languages, (std::vector<std::string>{"en", "pt-BR", "en.*", "zh_Hans", "-live_chat"}));
  EXPECT_TRUE((*parsed)->embed);
  EXPECT_FALSE((*parsed)->automatic);
  parsed = parse_subtitle_choice(nlohmann::json{{"languages", {"de"}}, {"embed", false}, {"auto", true}});
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE((*parsed)->embed);
  EXPECT_TRUE((*parsed)->automatic);
  parsed = parse_subtitle_choice(std::nullopt);
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->has_value());

  std::vector<std::string> many(21, "en");
  const nlohmann::json refused[] = {
      nlohmann::json::object(),
      {{"languages", nlohmann::json::array()}},
      {{"languages", "en"}},
      {{"languages", {"en,de"}}},
      {{"languages", {"en de"}}},
      {{"languages", {"--exec"}}},
      {{"languages", {".."}}},
      {{"languages", {""}}},
      {{"languages", {1}}},
      {{"languages", {"../x"}}},
      {{"languages", many}},
      {{"languages", {std::string(33, 'a')}}},
      {{"languages", {"en"}}, {"embed", "yes"}},
      {{"languages", {"en"}}, {"format", "srt"}},
  };
  for (const auto& value : refused) {
    auto checked = parse_subtitle_choice(value);
    ASSERT_FALSE(checked.ok()) << value.dump();
    EXPECT_EQ(checked.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(checked.error(), "Invalid subtitles choice: " + value.dump());
  }
}

TEST(ChapterChoice, EmbedSplitOrRefused) {
  EXPECT_EQ(*parse_chapter_choice(std::string("embed")), ChapterChoice::Embed);
  EXPECT_EQ(*parse_chapter_choice(std::string("split")), ChapterChoice::Split);
  EXPECT_FALSE(parse_chapter_choice(std::nullopt)->has_value());
  for (const char* value : {"", "Embed", "both", "split "}) {
    auto checked = parse_chapter_choice(std::string(value));
    ASSERT_FALSE(checked.ok()) << value;
    EXPECT_EQ(checked.error(), std::string("Invalid chapters choice: ") + value);
  }
}

// A new install gets tags and cover art; a config.json from before (without the key) reads as off, and the
// start leaves it as it is.
TEST(DownloadSettings, NewInstallDefaultAndOldConfig) {
  {
    TestHome home;
    const fs::path config = home.data_folder() / "config.json";
    ASSERT_FALSE(fs::exists(config));
    write_new_install_settings();
    EXPECT_TRUE(embed_metadata());
    EXPECT_EQ(read_config_value("embed_metadata"), nlohmann::json(true));
    // A second start changes nothing: the user's later choice stays.
    ASSERT_TRUE(write_embed_metadata(false).ok());
    write_new_install_settings();
    EXPECT_FALSE(embed_metadata());
  }
  {
    TestHome home;
    const fs::path config = home.data_folder() / "config.json";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << R"({"speed_limit": "2M"})";
    write_new_install_settings();
    EXPECT_FALSE(embed_metadata());
    EXPECT_EQ(read_config_value("embed_metadata"), nlohmann::json(nullptr));
    // The pattern: stored, read back, a hand-written invalid one not used, cleared.
    ASSERT_TRUE(write_file_name_pattern("{artist} - {title}").ok());
    EXPECT_EQ(file_name_pattern(), "{artist} - {title}");
    EXPECT_EQ(read_config_value("speed_limit"), "2M");
    ASSERT_TRUE(write_config_value("file_name_pattern", "../{title}").ok());
    EXPECT_EQ(file_name_pattern(), std::nullopt);
    ASSERT_TRUE(write_file_name_pattern(std::nullopt).ok());
    EXPECT_EQ(file_name_pattern(), std::nullopt);
  }
}

}  // namespace
}  // namespace plenatrix
