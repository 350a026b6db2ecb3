// The host's runtime: worker threads, the event channel and the page's listener.
#include "app/host.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <filesystem>

#include "core/download_choices.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "app/dispatcher.h"
#include "core/job_finished.h"
#include "core/job_queue.h"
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

HostRuntime::HostRuntime(std::unique_ptr<DesktopShell> shell, unsigned workers, QueueKeeping queue)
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
  const bool own_data_folder = data != std::filesystem::temp_directory_path(ec);
  if (own_data_folder) remove_abandoned_temp_files(data);
  // A new install (no config.json yet) starts with the defaults of new installs.
  if (own_data_folder) write_new_install_settings();
  // The jobs of hosts that were quit or killed become this host's, with the folders they continue from; a host
  // that keeps no queue leaves those folders for one that does.
  std::vector<std::filesystem::path> spared;
  if (queue == QueueKeeping::none && own_data_folder)
    spared = JobQueue(data / kQueueFileName, host_owner_text()).folders_left();
  if (queue == QueueKeeping::kept && own_data_folder) {
    auto kept = std::make_shared<JobQueue>(data / kQueueFileName, host_owner_text());
    taken_over_ = kept->take_over();
    for (const auto& record : taken_over_)
      if (record.contains("folders") && record["folders"].is_array())
        for (const auto& folder : record["folders"])
          if (folder.is_string()) adopt_work_folder(folder.get<std::string>());
    context_.work->keep_queue(std::move(kept));
  }
  // Work folders and reserved empty outputs of hosts that no longer run (killed outright) go as well.
  remove_abandoned_work({kTempWorkName, kBulkSliceWorkName, kPeakJobsWorkName}, spared);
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

std::size_t HostRuntime::resume_kept_jobs() {
  auto taken = std::exchange(taken_over_, {});
  // New ids of this run follow the ids the taken-over jobs (and their entries) had.
  std::uint64_t highest = 0;
  auto note_id = [&highest](const nlohmann::json& id) {
    if (!id.is_string()) return;
    const std::string& text = id.get_ref<const std::string&>();
    if (!text.starts_with("job-") || text.size() > 24) return;
    char* end = nullptr;
    auto number = std::strtoull(text.c_str() + 4, &end, 10);
    if (end != nullptr && *end == '\0') highest = std::max<std::uint64_t>(highest, number);
  };
  for (const auto& record : taken) {
    note_id(record["id"]);
    if (record.contains("notes") && record["notes"].is_object())
      for (const auto& [key, value] : record["notes"].items())
        if (value.is_object() && value.contains("id")) note_id(value["id"]);
  }
  context_.work->skip_ids_through(highest);
  std::size_t resumed = 0;
  for (const auto& record : taken)
    if (!resume_kept_job(context_, record).empty()) ++resumed;
  if (resumed > 0) events_.emit("jobs-resumed", {{"count", resumed}});
  return resumed;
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
