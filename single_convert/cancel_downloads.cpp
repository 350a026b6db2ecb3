// cancel_all_downloads: ends the yt-dlp, ffmpeg and ffprobe children this host started, and the jobs and
// batches that are running or waiting; cancel_job: ends one job.
#include "core/jobs.h"
#include "core/tool_runner.h"
#include "single_convert/commands.h"

namespace plenatrix {

boost::asio::awaitable<Reply> cancel_all_downloads(const Args&, HostContext&) {
  // Counted first, so that a running batch starts none of its queued jobs once its running ones are ended.
  count_cancellation();
  cancel_all_jobs();
  // Only children of this host are ended, each with its process group; nothing is reported.
  end_children_named({"yt-dlp", "ffmpeg", "ffprobe"});
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Reply> cancel_job(const Args& args, HostContext&) {
  // An id that names no running job (finished, or never started) is not an error: the job is over either way.
  cancel_job_by_id(args.string("id"));
  co_return nlohmann::json(nullptr);
}

}  // namespace plenatrix
