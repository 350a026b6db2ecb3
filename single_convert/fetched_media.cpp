// Checking what a link fetch produced with ffprobe before it is reported as done.
#include "single_convert/fetched_media.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/file_names.h"
#include "core/jobs.h"
#include "core/text.h"
#include "core/tool_runner.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Shorter than this, a file holds nothing one could play.
constexpr double kShortestPlayable = 0.05;

// Rounds to one decimal for the failure message: 12.34 becomes "12.3".
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

// The two limits meet at 10 s. For 5 s asked, 2 s of difference is allowed, so 7.5 is far; for 60
// s asked it is 12 s, so 72 still passes.
bool far_from_asked(double lasts, double asked) { return std::fabs(lasts - asked) > std::max(2.0, asked / 5); }

boost::asio::awaitable<Status> check_fetched_media(std::shared_ptr<Job> job, fs::path file,
                                                   std::optional<double> asked) {
  ToolRequest request{
      resolve_tool("ffprobe"),
      {"-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of", "json", tool_path(file)},
      {}};
  request.scope = job->scope();
  auto run = co_await run_awaited(std::move(request));
  if (!run) co_return Done{};
  if (auto stopped = stopped_failure("ffprobe", *run)) co_return *stopped;

  bool playable = false;
  std::optional<double> lasts;
  // With exceptions switched off, unreadable output gives a value that is no object. playable then
  // stays false, so a probe that printed nothing usable fails the file.
  auto facts = nlohmann::json::parse(run->out_text(), nullptr, false);
  if (facts.is_object()) {
    if (auto streams = facts.find("streams"); streams != facts.end() && streams->is_array())
      for (const auto& stream : *streams) {
        const std::string type = stream.value("codec_type", "");
        if (type == "audio" || type == "video") playable = true;
      }
    if (auto format = facts.find("format"); format != facts.end() && format->is_object()) {
      const std::string text = format->value("duration", "");
      char* end = nullptr;
      double seconds = std::strtod(text.c_str(), &end);
      // The whole text must be a finite number. "12.5" is taken, while "N/A" or a missing duration
      // leaves lasts unset, and both length checks are then skipped.
      if (!text.empty() && end && *end == '\0' && std::isfinite(seconds)) lasts = seconds;
    }
  }
  // Overrides a stream found above: a file listing a video stream but lasting 0.04 s still counts
  // as empty.
  if (lasts && *lasts < kShortestPlayable) playable = false;
  std::optional<Failure> failure;
  if (!playable) failure = fail("The fetched file holds no audio or video");
  else if (asked && lasts && far_from_asked(*lasts, *asked))
    failure =
        fail("The fetched range lasts {} s instead of the {} s asked for", seconds_text(*lasts), seconds_text(*asked));
  if (!failure) co_return Done{};
  std::error_code ignored;
  // A failed removal is dropped, so the caller still gets the reason the file was refused.
  fs::remove(file, ignored);
  co_return *failure;
}

}  // namespace plenatrix
