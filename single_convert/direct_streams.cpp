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
#include "core/ytdlp_command.h"
#include "single_convert/commands.h"

namespace plenatrix {
namespace fs = std::filesystem;

// Both commands wait for a yt-dlp run and answer with one string: the address it printed, or the
// path of the file it was told to write. Each run joins the downloads scope before it starts. Its
// result is then read in a fixed order: not started, stopped, failed by exit status, and only then
// success.
boost::asio::awaitable<Reply> get_direct_media_url(const Args& args, HostContext& context) {
  const std::string& text = args.string("url");
  // Text that does not begin with "http", such as a local path, goes back unchanged and yt-dlp is
  // not needed.
  if (text.rfind("http", 0) != 0) co_return nlohmann::json(text);
  auto ytdlp = co_await engine_program();
  if (!ytdlp) co_return ytdlp.failure();
  auto direct = direct_url_command(*ytdlp, text);
  direct.scope = context.work->downloads_scope();
  auto run = co_await run_awaited(direct.request());
  if (!run) co_return fail("Failed to execute yt-dlp: {}", run.error());
  if (auto stopped = stopped_failure("yt-dlp", *run)) co_return *stopped;
  if (!run->success()) co_return fail(ErrorCode::ToolFailed, run->err_text());
  std::string output = trim(run->out_text());
  // Several lines may be printed, and only the first is kept: "A\r\nB" is cut to "A\r", then to
  // "A". Trimming beforehand keeps a leading blank line from being taken as the address.
  std::string first = output.substr(0, output.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first.empty()) co_return fail("yt-dlp returned empty URL");
  co_return nlohmann::json(first);
}

boost::asio::awaitable<Reply> prepare_web_stream(const Args& args, HostContext& context) {
  // Admitted like every link that is downloaded: a link of a media site, before yt-dlp runs.
  auto admitted = admit_media_link(args.string("url"));
  if (!admitted) co_return admitted.failure();
  const std::string link = *admitted;
  auto ytdlp = co_await engine_program();
  if (!ytdlp) co_return ytdlp.failure();
  fs::path tools = tool_folder();
  std::error_code ec;
  fs::create_directories(tools / "temp_play", ec);
  // The name is fixed, so the path returned is the same for every link.
  fs::path prepared = tools / "temp_play" / "stream.mp4";
  // Has to come before the command is built: aria2c_present() is asked there, and an aria2c
  // provided just now is then counted. If none could be provided, the command is built with false.
  co_await provide_aria2c_if_missing(*context.work);

  auto command = web_stream_command(*ytdlp, path_to_string(absolute_for_tool(prepared)),
                                    path_to_string(absolute_for_tool(tools)), aria2c_present(), link);
  command.scope = context.work->downloads_scope();
  auto run = co_await run_awaited(command.request());
  if (!run) co_return fail("Failed to run yt-dlp: {}", run.error());
  if (auto stopped = stopped_failure("yt-dlp", *run)) co_return *stopped;
  if (!run->success()) co_return fail(ErrorCode::ToolFailed, run->err_text());
  co_return nlohmann::json(path_to_string(prepared));
}

}  // namespace plenatrix
