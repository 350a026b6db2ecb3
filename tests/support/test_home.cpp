// The temporary test home, the runner of the built executable and the generator of test media.
#include "tests/support/test_home.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/tool_runner.h"

namespace plenatrix::testing {
namespace fs = std::filesystem;

namespace {
// Gives a test a throwaway home folder by pointing the process's environment into a fresh
// temporary directory, and fills it with configuration, tools and media on request. The
// constructor saves these variables before changing them and the destructor puts them back, so a
// variable set there must also be listed here, or it would keep pointing into the deleted folder.
// The free functions below run the built executable, install tools and generate media through
// blocking child processes.
const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"};
}

TestHome::TestHome() {
  const char* base = std::getenv("PLENATRIX_TEST_TMP");
  std::string pattern = std::string(base ? base : "/tmp") + "/plenatrix-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards. A failure
  // throws before the environment is touched.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* name : kVariables) {
    const char* old = std::getenv(name);
    // The one-byte marker "\x01" records that the variable was unset, which differs from being set
    // to an empty string.
    saved_.emplace_back(name, old ? old : std::string("\x01"));
  }
  fs::create_directories(root_ / "home" / "Downloads");
  fs::create_directories(root_ / "home" / ".local" / "share");
  fs::create_directories(root_ / "home" / ".config");
  fs::create_directories(root_ / "tmp");
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "home" / ".local" / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "home" / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "home" / ".cache").c_str(), 1);
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
}

TestHome::~TestHome() {
  for (const auto& [name, value] : saved_) {
    if (value == "\x01") ::unsetenv(name.c_str());
    else ::setenv(name.c_str(), value.c_str(), 1);
  }
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path TestHome::data_folder() const { return root_ / "home" / ".local" / "share" / "Brindlewick" / "Vantorix"; }

// Creates the folder on each call, so `install_recorder` and `recorded` can use it without any
// setup.
fs::path TestHome::tool_folder() const {
  fs::create_directories(data_folder() / "utils");
  return data_folder() / "utils";
}

fs::path TestHome::downloads() const { return root_ / "home" / "Downloads"; }
fs::path TestHome::temp() const { return root_ / "tmp"; }

// A missing file reads as an empty string.
std::string TestHome::config_text() const {
  std::ifstream in(data_folder() / "config.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole configuration, so settings written earlier are lost.
void TestHome::switch_tags_off() const {
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / "config.json", std::ios::binary | std::ios::trunc) << R"({"embed_metadata":false})";
}

fs::path TestHome::install_recorder(const std::string& tool) const {
  fs::path target = tool_folder() / tool;
  fs::copy_file(PLENATRIX_RECORDER, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return fs::path(target.string() + ".log");
}

// Reads one JSON value per line from the path that `install_recorder` returned. A missing log
// gives an empty list, while a malformed line throws.
std::vector<nlohmann::json> TestHome::recorded(const std::string& tool) const {
  std::vector<nlohmann::json> entries;
  std::ifstream log(tool_folder() / (tool + ".log"));
  std::string line;
  while (std::getline(log, line))
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  return entries;
}

// Throws only when there is no result at all; a nonzero exit code is returned for the test to
// check.
Invocation run_plenatrix(const std::vector<std::string>& args) {
  auto result = run_blocking(ToolRequest{PLENATRIX_BINARY, args, {}});
  if (!result) throw std::runtime_error("cannot start plenatrix: " + result.error());
  return Invocation{result->exit_code, result->out_text(), result->err_text()};
}

void install_system_ytdlp_adapter(const fs::path& tools, const std::vector<std::string>& extra) {
  std::string first;
  // Single quotes keep spaces and `$` literal in the script, provided the argument contains no
  // single quote itself.
  for (const auto& argument : extra) first += " '" + argument + "'";
  // The loop walks the original arguments, shifting each off the front and appending those it
  // keeps, so their order survives. `-f best --js-runtimes node URL` becomes `-f best URL`. The
  // arguments from `extra` come before the caller's.
  std::ofstream(tools / "yt-dlp") << "#!/bin/sh\n"
                                     "skip=0\n"
                                     "for a do\n"
                                     "  shift\n"
                                     "  if [ $skip = 1 ]; then skip=0; continue; fi\n"
                                     "  case \"$a\" in --js-runtimes) skip=1; continue;; esac\n"
                                     "  set -- \"$@\" \"$a\"\n"
                                     "done\n"
                                     "exec /usr/bin/yt-dlp"
                                  << first << " \"$@\"\n";
  fs::permissions(tools / "yt-dlp", fs::perms::owner_all);
}

void install_real_tools(const fs::path& tools) {
  // A plain text file without execute permission: the name exists, but it cannot be run.
  std::ofstream(tools / "aria2c") << "present";
  // Throws if the link already exists, so call this once per folder.
  fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  install_system_ytdlp_adapter(tools);
}

// The container follows from the extension of `path`, and an existing file is overwritten.
fs::path make_tone(const fs::path& path, double seconds, bool with_video) {
  std::vector<std::string> args{
      "-hide_banner", "-loglevel", "error", "-y",
      "-f",           "lavfi",     "-i",    "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)};
  if (with_video) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds),
                             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"});
  }
  args.push_back(path.string());
  auto result = run_blocking(ToolRequest{"ffmpeg", args, {}});
  if (!result || !result->success()) throw std::runtime_error("ffmpeg could not make " + path.string());
  return path;
}

}  // namespace plenatrix::testing
