// One host's work: its running jobs by id and the ids it hands out, the tool slots its jobs share, its
// running children (listed under its outermost cancel scope), the aria2c fetcher, the listeners to finished
// jobs, the thread its archives are written on, and ending all of it when the host ends. The host runtime
// owns one and hands it out through HostContext; two hosts in one process share nothing of it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cancel_scope.h"
#include "core/packing_thread.h"
#include "core/result.h"

namespace boost::asio {
class io_context;
}

namespace plenatrix {

class ChildTable;
class EventHub;
class Job;
class JobQueue;
class MediaInfoCache;
class Slots;
struct JobFinished;

// Fetches aria2c into the tool folder (the tool provisioning); its outcome is not reported.
using Aria2cProvider = std::function<boost::asio::awaitable<Status>()>;

class WorkRegistry : public std::enable_shared_from_this<WorkRegistry> {
 public:
  // The registry of a host whose jobs tell the page of themselves through `events`.
  static std::shared_ptr<WorkRegistry> make(EventHub& events);
  explicit WorkRegistry(EventHub& events);
  ~WorkRegistry();
  WorkRegistry(const WorkRegistry&) = delete;
  WorkRegistry& operator=(const WorkRegistry&) = delete;

  EventHub& events() const { return events_; }

  // Every run of this host lies within this scope: top-level jobs' scopes, the jobless runs. Cancelled only
  // when the host ends.
  const std::shared_ptr<CancelScope>& root_scope() const { return root_; }
  // The jobless runs that "cancel all" ends as well: the links resolved or fetched for playing, the media
  // streamed to the page. Never marked: later runs start as usual.
  const std::shared_ptr<CancelScope>& downloads_scope() const { return downloads_; }
  // The children of this host that have not yet been reaped.
  const std::shared_ptr<ChildTable>& children() const { return children_; }

  // The slots that at most kToolsAtOnce tools of this host's jobs hold at once.
  const std::shared_ptr<Slots>& tool_slots() const { return slots_; }

  // Chooses a new job's id and lists the job that `make` builds for it, under one lock (two starts never get
  // the same id): the wanted id when it is usable and free, else "job-<n>" skipping ids in use. A wanted id in
  // use is refused with "Job id in use: <id>" when `refuse_taken`, before anything is made.
  Result<std::shared_ptr<Job>> list_job(const std::optional<std::string>& wanted, bool refuse_taken,
                                        const std::function<std::shared_ptr<Job>(std::string id)>& make);
  // The job is over (`job` finished, or gone): its id is free again.
  void unlist_job(std::string_view id, const Job* job);

  std::vector<std::shared_ptr<Job>> running_jobs() const;
  // The running job with that id (an inner one too), if any.
  std::shared_ptr<Job> find_job(std::string_view id) const;
  // An id no running job has, for a job started later by the caller ("job-<n>").
  std::string fresh_id();
  // Ids "job-<n>" up to `number` are not handed out any more (jobs taken over from an earlier run have them).
  void skip_ids_through(std::uint64_t number);

  // The queue the host keeps its unfinished top-level jobs in (none: nothing is kept).
  void keep_queue(std::shared_ptr<JobQueue> queue);
  JobQueue* queue() const { return queue_.get(); }

  // A top-level job that ended without its result (failed or cancelled) in this run: its command and arguments,
  // for running it again. Null when this run knows no such job.
  nlohmann::json ended_unfinished(std::string_view id) const;

  // Ends one job by id (a batch: with its entries). False when no running job has that id.
  bool cancel_job(std::string_view id);
  // Ends every running and queued job, and the jobless runs of downloads_scope(). How many jobs were ended.
  int cancel_all();

  // Listeners to finished jobs (every job, inner ones too): called on the finishing thread with the job's
  // JobFinished record before its final event goes out; they must not block.
  using FinishListener = std::function<void(const JobFinished&)>;
  int on_job_finished(FinishListener listener);
  void forget_listener(int id);
  // A job has finished: every listener hears of it.
  void announce_finished(const JobFinished& finished);

  // The thread the host's jobs write their archives on (on_packing_thread).
  PackingThread& packing() { return packing_; }

  // The links' media info this host fetched in the last ten minutes (fetch_media_info).
  MediaInfoCache& media_info() const { return *media_info_; }

  // Who fetches aria2c when a download wants it (set once when the host starts); none: nothing is fetched.
  void set_aria2c_provider(Aria2cProvider provider);
  Aria2cProvider aria2c_provider() const;

  // The host is ending: the root scope is cancelled, every child is ended with its process group, and every
  // later start is refused. How many children were signalled.
  int end_children();
  // The host is ending (its tools are ended already): every running job's partial files and work folders are
  // removed, except those of a job kept for resuming. The work folders of kept jobs.
  std::vector<std::filesystem::path> remove_work_of_running_jobs();

 private:
  EventHub& events_;
  std::shared_ptr<ChildTable> children_;
  std::shared_ptr<CancelScope> root_;
  std::shared_ptr<CancelScope> downloads_;
  std::shared_ptr<Slots> slots_;

  mutable std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Job>, std::less<>> running_;
  std::uint64_t next_number_ = 1;
  Aria2cProvider aria2c_;
  std::map<int, FinishListener> finish_listeners_;
  int next_listener_ = 1;
  std::shared_ptr<JobQueue> queue_;
  std::map<std::string, nlohmann::json, std::less<>> ended_unfinished_;
  PackingThread packing_;
  const std::unique_ptr<MediaInfoCache> media_info_;
};

}  // namespace plenatrix
