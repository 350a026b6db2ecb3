// cancel_all_downloads: ends the yt-dlp, ffmpeg and ffprobe children this host started.
#include "app/tool_runner.h"
#include "single_convert/commands.h"

namespace plenatrix {

boost::asio::awaitable<Reply> cancel_all_downloads(const Args&, HostContext&) {
  // Only children of this host are ended, each with its process group; nothing is reported.
  end_children_named({"yt-dlp", "ffmpeg", "ffprobe"});
  co_return nlohmann::json(nullptr);
}

}  // namespace plenatrix
