// The host's runtime: worker threads, the event channel and the page's listener.
#include "app/host.h"

#include <algorithm>
#include <filesystem>

#include "core/file_io.h"
#include "core/folders.h"
#include "core/job_finished.h"
#include "core/packing_thread.h"
#include "core/work_area.h"
#include "options/tool_provisioning.h"

namespace plenatrix {

// Every finished top-level job the user asked for goes into the history, and a desktop notice tells of it while
// the window is not in front. The registry hands the record over before the page hears the final event, so the
// history holds the job when the page asks for it.
void HostRuntime::follow_finished_jobs() {
  finish_listener_ = context_.work->on_job_finished([this](const JobFinished& finished) {
    history_.record(finished);
    auto notice = notices_.notice_for(finished);
    if (notice && !shell_->window_active()) shell_->notify(*notice);
  });
}

HostRuntime::HostRuntime(std::unique_ptr<DesktopShell> shell, unsigned workers)
    : work_(boost::asio::make_work_guard(io_)),
      shell_(std::move(shell)),
      history_(data_folder() / kHistoryFileName),
      context_{io_.get_executor(), *shell_, events_} {
  context_.history = &history_;
  context_.notices = &notices_;
  follow_finished_jobs();
  // A host ended in the middle of a write leaves its temporary file beside the target; every start removes
  // those of the data folder. Without a home the data folder is the shared temporary folder: left alone.
  std::error_code ec;
  const std::filesystem::path data = data_folder();
  if (data != std::filesystem::temp_directory_path(ec)) remove_abandoned_temp_files(data);
  // Work folders and reserved empty outputs of hosts that no longer run (killed outright) go as well.
  remove_abandoned_work({kTempWorkName, kBulkSliceWorkName, kPeakJobsWorkName});
  // Downloads fetch aria2c on first use through the tool provisioning.
  context_.work->set_aria2c_provider([]() -> boost::asio::awaitable<Status> { return ensure_aria2c(); });
  // Nothing waits for a tool or a download on a worker, so one worker per core is enough; two at least, so that
  // a long file write (a batch archive, a copied input) never stalls every other task.
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

HostRuntime::~HostRuntime() {
  context_.work->forget_listener(finish_listener_);
  work_.reset();
  io_.stop();
  // An archive being written is finished first; the task it belongs to does not resume on a stopped runtime.
  context_.work->packing().finish();
  for (auto& thread : threads_) thread.join();
}

Result<std::shared_ptr<LoopbackServer>> HostRuntime::start_loopback(unsigned short port) {
  auto server = LoopbackServer::start(context_, port);
  if (server) {
    loopback_ = *server;
    context_.page_cookie = (*server)->session_cookie();
  }
  return server;
}

}  // namespace plenatrix
