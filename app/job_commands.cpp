// cancel_all_downloads: ends every job of this host that is running or waiting (a batch with its entries)
// and the host's jobless downloads (links resolved or fetched for playing, media streamed to the page);
// cancel_job: ends one job.
#include "app/app_commands.h"
#include "core/work_registry.h"

namespace plenatrix {

boost::asio::awaitable<Reply> cancel_all_downloads(const Args&, HostContext& context) {
  // Only children of this host are ended, each with its process group; nothing is reported.
  context.work->cancel_all();
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Reply> cancel_job(const Args& args, HostContext& context) {
  // An id that names no running job (finished, or never started) is not an error: the job is over either way.
  context.work->cancel_job(args.string("id"));
  co_return nlohmann::json(nullptr);
}

}  // namespace plenatrix
