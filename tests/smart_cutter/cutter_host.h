// Test support of the cutter tests: commands run in-process on a small runtime inside a temporary home,
// with a desktop shell that records the files offered on the clipboard, and small media helpers.
#pragma once

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "core/desktop_shell.h"
#include "core/event_hub.h"
#include "core/tool_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix::testing {

class ClipboardShell final : public DesktopShell {
 public:
  bool has_desktop() const override { return desktop; }
  void choose(DialogKind, std::function<void(nlohmann::json)> done) override { done(nullptr); }
  void reveal(const std::filesystem::path&) override {}
  void offer_files(const std::vector<std::filesystem::path>& files) override {
    std::lock_guard lock(mutex_);
    offered_.push_back(files);
  }
  void open_url(const std::string&) override {}
  [[noreturn]] void restart() override { std::abort(); }

  std::atomic<bool> desktop = true;  // false: as the headless shell, no session owns a clipboard

  std::vector<std::vector<std::filesystem::path>> offered() {
    std::lock_guard lock(mutex_);
    return offered_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::filesystem::path>> offered_;
};

// A temporary home plus a two-thread runtime that runs commands through the command table.
class CutterHost {
 public:
  CutterHost() : context_{pool_.get_executor(), shell_, events_} {}
  ~CutterHost() { pool_.join(); }

  Result<nlohmann::json> call(const std::string& command, nlohmann::json args) {
    return boost::asio::co_spawn(pool_, invoke(context_, command, std::move(args)), boost::asio::use_future).get();
  }

  TestHome home;
  ClipboardShell& shell() { return shell_; }
  EventHub& events() { return events_; }

 private:
  boost::asio::thread_pool pool_{2};
  ClipboardShell shell_;
  EventHub events_;
  HostContext context_;
};

// Runs the real ffmpeg with `args` (after -hide_banner -loglevel error -y) and fails the test run on error.
inline void ffmpeg_make(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto result = run_blocking(ToolRequest{"ffmpeg", all, {}});
  if (!result || !result->success())
    throw std::runtime_error("ffmpeg failed: " + (result ? result->err_text() : result.error()));
}

// The length in seconds that ffprobe reports for a file's container.
inline double probe_duration(const std::filesystem::path& file) {
  auto result = run_blocking(ToolRequest{
      "ffprobe",
      {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", file.string()},
      {}});
  if (!result || !result->success()) return -1;
  return std::strtod(result->out_text().c_str(), nullptr);
}

// The names of the entries of a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A stand-in tool that records its arguments (one per line, then "--end--") into "<tool>.args" and then
// runs the real program of `real_program` with the same arguments; when an argument list contains
// `fail_on`, it exits 1 with "stand-in failure" on standard error instead.
inline std::filesystem::path install_passthrough(const TestHome& home, const std::string& tool,
                                                 const std::string& real_program, const std::string& fail_on = "") {
  auto target = home.tool_folder() / tool;
  std::string script = "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --end--; } >> \"$0.args\"\n";
  if (!fail_on.empty()) script += "case \"$*\" in *'" + fail_on + "'*) echo 'stand-in failure' >&2; exit 1;; esac\n";
  script += "exec " + real_program + " \"$@\"\n";
  std::FILE* file = std::fopen(target.c_str(), "w");
  std::fputs(script.c_str(), file);
  std::fclose(file);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  return std::filesystem::path(target.string() + ".args");
}

// The argument lists a passthrough stand-in recorded, oldest first.
inline std::vector<std::vector<std::string>> passthrough_calls(const std::filesystem::path& args_file) {
  std::vector<std::vector<std::string>> calls(1);
  std::FILE* file = std::fopen(args_file.c_str(), "r");
  if (file == nullptr) return {};
  char line[8192];
  while (std::fgets(line, sizeof line, file)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == "--end--") calls.emplace_back();
    else calls.back().push_back(text);
  }
  std::fclose(file);
  calls.pop_back();
  return calls;
}

}  // namespace plenatrix::testing
