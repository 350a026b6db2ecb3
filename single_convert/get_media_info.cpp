// get_media_info: what a link is (title, formats, subtitles, chapters, or a playlist's entries) from one yt-dlp
// run, or from the host's ten-minute cache; one job the page can cancel, not kept in "Recent".
#include "core/engine.h"
#include "core/jobs.h"
#include "core/link_admission.h"
#include "core/media_info.h"
#include "single_convert/commands.h"

namespace plenatrix {

boost::asio::awaitable<Result<JobOutcome>> get_media_info(const Args& args, HostContext& context,
                                                          const std::shared_ptr<Job>& job) {
  auto link = admit_media_link(args.string("url"));
  if (!link) co_return link.failure();
  auto ytdlp = co_await engine_program();
  if (!ytdlp) co_return ytdlp.failure();
  auto info = co_await fetch_media_info(job, *ytdlp, *link);
  if (!info) co_return info.failure();
  if (info->title) job->set_title(*info->title);
  co_return JobOutcome{media_info_json(*info)};
}

}  // namespace plenatrix
