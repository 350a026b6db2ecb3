// The host's work registry: job ids, the tool slots, the child table under the root scope, cancellation of
// all work and the removal of running jobs' work when the host ends.
#include "core/work_registry.h"

#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cctype>

#include "core/job_queue.h"
#include "core/jobs.h"
#include "core/media_info.h"
#include "core/job_finished.h"
#include "core/slots.h"
#include "core/tool_runner.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

bool usable_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

}  // namespace

std::shared_ptr<WorkRegistry> WorkRegistry::make(EventHub& events) { return std::make_shared<WorkRegistry>(events); }

WorkRegistry::WorkRegistry(EventHub& events)
    : events_(events),
      children_(std::make_shared<ChildTable>()),
      root_(CancelScope::root(children_)),
      downloads_(std::make_shared<CancelScope>(root_)),
      media_info_(std::make_unique<MediaInfoCache>()) {
  // The slots' channel needs an executor of its own that outlives it; it is never run (a waiting job resumes
  // on its own runtime), and it goes with the last holder of the slots.
  auto idle = std::make_shared<boost::asio::io_context>();
  slots_ = Slots::make(idle->get_executor(), kToolsAtOnce, idle);
}

WorkRegistry::~WorkRegistry() = default;

Result<std::shared_ptr<Job>> WorkRegistry::list_job(const std::optional<std::string>& wanted, bool refuse_taken,
                                                    const std::function<std::shared_ptr<Job>(std::string id)>& make) {
  std::lock_guard lock(mutex_);
  std::string id;
  if (wanted && usable_id(*wanted) && !running_.contains(*wanted)) {
    id = *wanted;
  } else if (wanted && refuse_taken && running_.contains(*wanted)) {
    return fail(ErrorCode::InvalidArgument, "Job id in use: {}", *wanted);
  } else {
    do id = "job-" + std::to_string(next_number_++);
    while (running_.contains(id));
  }
  auto job = make(id);
  running_[id] = job;
  return job;
}

void WorkRegistry::unlist_job(std::string_view id, const Job* job) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(id);
  if (found == running_.end()) return;
  auto listed = found->second.lock();
  if (!listed || listed.get() == job) running_.erase(found);
}

std::vector<std::shared_ptr<Job>> WorkRegistry::running_jobs() const {
  std::vector<std::shared_ptr<Job>> jobs;
  std::lock_guard lock(mutex_);
  for (const auto& [id, weak] : running_)
    if (auto job = weak.lock()) jobs.push_back(std::move(job));
  return jobs;
}

std::shared_ptr<Job> WorkRegistry::find_job(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = running_.find(id);
  return found == running_.end() ? nullptr : found->second.lock();
}

std::string WorkRegistry::fresh_id() {
  std::lock_guard lock(mutex_);
  std::string id;
  do id = "job-" + std::to_string(next_number_++);
  while (running_.contains(id));
  return id;
}

void WorkRegistry::skip_ids_through(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  next_number_ = std::max(next_number_, number + 1);
}

void WorkRegistry::keep_queue(std::shared_ptr<JobQueue> queue) { queue_ = std::move(queue); }

nlohmann::json WorkRegistry::ended_unfinished(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = ended_unfinished_.find(id);
  return found == ended_unfinished_.end() ? nlohmann::json(nullptr) : found->second;
}

bool WorkRegistry::cancel_job(std::string_view id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    auto found = running_.find(id);
    if (found != running_.end()) job = found->second.lock();
  }
  if (!job) return false;
  job->cancel();
  return true;
}

int WorkRegistry::cancel_all() {
  auto jobs = running_jobs();
  // A batch's entries are cancelled with it, so that none that waits for a slot starts.
  for (auto& job : jobs) job->cancel();
  end_children_in(*downloads_);
  return static_cast<int>(jobs.size());
}

int WorkRegistry::on_job_finished(FinishListener listener) {
  std::lock_guard lock(mutex_);
  int id = next_listener_++;
  finish_listeners_[id] = std::move(listener);
  return id;
}

void WorkRegistry::forget_listener(int id) {
  std::lock_guard lock(mutex_);
  finish_listeners_.erase(id);
}

void WorkRegistry::announce_finished(const JobFinished& finished) {
  std::vector<FinishListener> listeners;
  {
    std::lock_guard lock(mutex_);
    if (finished.top_level() && finished.outcome != JobStage::Done && !finished.command.empty()) {
      // A bounded memory: the page offers "Retry" on the rows it shows, the history keeps the older ones.
      if (ended_unfinished_.size() >= 200) ended_unfinished_.erase(ended_unfinished_.begin());
      ended_unfinished_[finished.id] = {{"command", finished.command}, {"args", finished.args}};
    }
    for (const auto& [id, listener] : finish_listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) listener(finished);
}

void WorkRegistry::set_aria2c_provider(Aria2cProvider provider) {
  std::lock_guard lock(mutex_);
  aria2c_ = std::move(provider);
}

Aria2cProvider WorkRegistry::aria2c_provider() const {
  std::lock_guard lock(mutex_);
  return aria2c_;
}

int WorkRegistry::end_children() {
  root_->mark();
  return children_->end_all();
}

std::vector<fs::path> WorkRegistry::remove_work_of_running_jobs() {
  std::vector<fs::path> kept;
  for (auto& job : running_jobs()) {
    auto own = job->remove_work_at_host_end();
    kept.insert(kept.end(), own.begin(), own.end());
  }
  return kept;
}

}  // namespace plenatrix
