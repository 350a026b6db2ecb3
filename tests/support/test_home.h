// A temporary home for one test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR point into it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plenatrix::testing {

class TestHome {
 public:
  TestHome();   // creates the folders and sets the environment of this process
  ~TestHome();  // restores the environment and removes the folders

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_folder() const;  // .../share/Brindlewick/Vantorix
  std::filesystem::path tool_folder() const;  // data_folder()/utils, created
  std::filesystem::path downloads() const;    // ~/Downloads, created
  std::filesystem::path temp() const;         // $TMPDIR

  // config.json as it is ("" when there is none).
  std::string config_text() const;
  // Stores tags and cover art off (config.json {"embed_metadata": false}), as an install from before the switch
  // has it: the tools' argument lists are then exactly those without the switch.
  void switch_tags_off() const;

  // Installs the argv recorder under `tool` in the tool folder; returns its log path.
  std::filesystem::path install_recorder(const std::string& tool) const;
  // The recorded invocations of a tool, oldest first.
  std::vector<nlohmann::json> recorded(const std::string& tool) const;

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Runs build/plenatrix with arguments in the current environment; returns exit code, stdout, stderr.
struct Invocation {
  int exit_code;
  std::string out;
  std::string err;
};
Invocation run_plenatrix(const std::vector<std::string>& args);

// Places `yt-dlp` in `tools`: Debian's /usr/bin/yt-dlp behind a script that drops "--js-runtimes" and its value
// (that yt-dlp is older than the option) and puts `extra` arguments first.
void install_system_ytdlp_adapter(const std::filesystem::path& tools, const std::vector<std::string>& extra = {});

// The tool folder of a test that runs the real tools: Debian's ffmpeg and ffprobe linked, yt-dlp through the adapter
// above, and an aria2c present so that none is provisioned.
void install_real_tools(const std::filesystem::path& tools);

// Generates a small medium with the real ffmpeg (lavfi sources). Returns its path.
std::filesystem::path make_tone(const std::filesystem::path& path, double seconds, bool with_video = false);

}  // namespace plenatrix::testing
