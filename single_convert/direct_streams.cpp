// get_direct_media_url and prepare_web_stream: a link's stream address, or the link fetched into one local MP4.
#include <filesystem>

#include "core/aria2c_check.h"
#include "core/engine.h"
#include "core/file_names.h"
#include "core/folders.h"
#include "core/link_admission.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/url/url.h"
#include "single_convert/commands.h"

namespace plenatrix {
namespace fs = std::filesystem;

boost::asio::awaitable<Reply> get_direct_media_url(const Args& args, HostContext& context) {
  const std::string& text = args.string("url");
  if (text.rfind("http", 0) != 0) co_return nlohmann::json(text);
  auto ytdlp = co_await engine_program();
  if (!ytdlp) co_return ytdlp.failure();
  std::vector<std::string> arguments{"--js-runtimes", "node", "--get-url", text};
  arguments = with_cookie_arguments(std::move(arguments), 3);
  ToolRequest request{*ytdlp, std::move(arguments), ytdlp_env()};
  request.scope = context.work->downloads_scope();
  auto run = co_await run_awaited(std::move(request));
  if (!run) co_return fail("Failed to execute yt-dlp: {}", run.error());
  if (auto stopped = stopped_by_signal("yt-dlp", *run)) co_return fail(ErrorCode::ToolFailed, *stopped);
  if (!run->success()) co_return fail(ErrorCode::ToolFailed, run->err_text());
  std::string output = trim(run->out_text());
  std::string first = output.substr(0, output.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first.empty()) co_return fail("yt-dlp returned empty URL");
  co_return nlohmann::json(first);
}

boost::asio::awaitable<Reply> prepare_web_stream(const Args& args, HostContext& context) {
  // Admitted like every link that is downloaded: a link of a media site, before yt-dlp runs.
  auto parsed = url::parse(args.string("url"));
  if (!parsed) co_return fail(ErrorCode::InvalidArgument, "Invalid URL provided");
  if (!is_supported_media_url(*parsed))
    co_return fail(ErrorCode::InvalidArgument,
                   "This URL is not supported or does not point to a supported streaming/media resource.");
  const std::string link = parsed->href();
  auto ytdlp = co_await engine_program();
  if (!ytdlp) co_return ytdlp.failure();
  fs::path tools = tool_folder();
  std::error_code ec;
  fs::create_directories(tools / "temp_play", ec);
  fs::path prepared = tools / "temp_play" / "stream.mp4";
  co_await provide_aria2c_if_missing(*context.work);

  std::vector<std::string> arguments{
      "--js-runtimes",
      "node",
      "-o",
      path_to_string(absolute_for_tool(prepared)),
      "-f",
      "bestvideo[vcodec^=avc][ext=mp4]+bestaudio[ext=m4a]/best[vcodec^=avc][ext=mp4]/best[ext=mp4]/best",
      "--force-overwrites",
      "--ffmpeg-location",
      path_to_string(absolute_for_tool(tools)),
      "--no-mtime"};
  if (aria2c_present()) arguments.insert(arguments.end(), {"--downloader", "aria2c"});
  // "--" before the link: whatever the link holds, yt-dlp reads it as the link.
  auto cookies = cookie_arguments();
  arguments.insert(arguments.end(), cookies.begin(), cookies.end());
  arguments.insert(arguments.end(), {"--", link});

  ToolRequest request{*ytdlp, std::move(arguments), ytdlp_env()};
  request.scope = context.work->downloads_scope();
  auto run = co_await run_awaited(std::move(request));
  if (!run) co_return fail("Failed to run yt-dlp: {}", run.error());
  if (auto stopped = stopped_by_signal("yt-dlp", *run)) co_return fail(ErrorCode::ToolFailed, *stopped);
  if (!run->success()) co_return fail(ErrorCode::ToolFailed, run->err_text());
  co_return nlohmann::json(path_to_string(prepared));
}

}  // namespace plenatrix
