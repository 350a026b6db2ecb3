// cancel_all_downloads: ends the yt-dlp, ffmpeg and ffprobe children this host started, and the batches
// that are running.
#include "core/tool_runner.h"
#include "single_convert/commands.h"

namespace plenatrix {

boost::asio::awaitable<Reply> cancel_all_downloads(const Args&, HostContext&) {
  // Counted first, so that a running batch starts none of its queued jobs once its running ones are ended.
  count_cancellation();
  // Only children of this host are ended, each with its process group; nothing is reported.
  end_children_named({"yt-dlp", "ffmpeg", "ffprobe"});
  co_return nlohmann::json(nullptr);
}

}  // namespace plenatrix
