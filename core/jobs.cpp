// Jobs: their events, cancellation, partial files and work folders; listed by id in their host's registry.
#include "core/jobs.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/engine.h"
#include "core/event_hub.h"
#include "core/failure_reasons.h"
#include "core/job_queue.h"
#include "core/tool_runner.h"
#include "core/work_registry.h"

namespace plenatrix {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

// An unknown figure is sent as null, so its key is present in every event.
nlohmann::json optional_json(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// A job's waits end when it is cancelled: one message in a channel its waits receive on.
struct Job::Waiting {
  // Room for one message keeps a wake-up that is sent before the wait begins to receive.
  explicit Waiting(asio::any_io_executor executor) : cancelled(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> cancelled;
};

// A paused job's wait: resumed (true) or cancelled (false).
struct Job::Resuming {
  // The single place also holds an answer given before the coroutine starts to receive; a further
  // answer does not fit until that one is taken.
  explicit Resuming(asio::any_io_executor executor) : outcome(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> outcome;
};

// The result is used unchecked: this relies on list_job not failing when a taken id need not be
// refused.
std::shared_ptr<Job> Job::start(WorkRegistry& work, Description description) {
  return *start_with(work, std::move(description), false);
}

Result<std::shared_ptr<Job>> Job::start_requested(WorkRegistry& work, Description description) {
  return start_with(work, std::move(description), true);
}

// The registry settles the id and calls back to build the job with it. The description is moved
// away inside that callback, so afterwards only the job's own copy may be read.
Result<std::shared_ptr<Job>> Job::start_with(WorkRegistry& work, Description description, bool refuse_taken_id) {
  auto owner = work.shared_from_this();
  auto listed = work.list_job(description.requested_id, refuse_taken_id, [&](std::string id) {
    return std::make_shared<Job>(owner, std::move(id), std::move(description));
  });
  if (!listed) return listed.failure();
  auto job = *listed;
  // The parent lists its inner jobs so that a pause or cancel can wake their waits too.
  if (job->description_.parent) {
    std::lock_guard lock(job->description_.parent->mutex_);
    job->description_.parent->children_.push_back(job);
  }
  {
    // The first event goes out once the job is listed and linked to its parent; emit_locked gives
    // the lock back, so the block has nothing left to release.
    std::unique_lock lock(job->mutex_);
    job->emit_locked(lock);
  }
  job->sync_queue();
  return job;
}

// The job's cancel scope is made under its parent's, or under the host's root for a top-level job.
// Notes and kept folders of an earlier run are carried in from the description.
Job::Job(std::shared_ptr<WorkRegistry> work, std::string id, Description description)
    : work_(std::move(work)),
      id_(std::move(id)),
      description_(std::move(description)),
      scope_(std::make_shared<CancelScope>(description_.parent ? description_.parent->scope() : work_->root_scope())),
      title_(description_.title),
      notes_(description_.notes.is_object() ? description_.notes : nlohmann::json::object()),
      kept_folders_(description_.kept_folders) {
  if (description_.resumed) stage_ = JobStage::Resumed;
  // A job taken over while paused starts with the pause already requested, so its first
  // pause_until_resumed waits. Inner jobs have no pause of their own.
  if (description_.paused && !description_.parent) {
    pause_requested_ = true;
    interrupted_ = true;
  }
}

// Read under the lock because pause_until_resumed puts a new scope in place for each run.
std::shared_ptr<CancelScope> Job::scope() const {
  std::lock_guard lock(mutex_);
  return scope_;
}

nlohmann::json Job::latest_record() const {
  std::lock_guard lock(mutex_);
  return last_record_;
}

// Only a top-level job with a command to run it again is recorded; inner jobs are covered by their
// parent.
bool Job::kept_in_queue() const {
  return !description_.parent && !description_.command.empty() && work_->queue() != nullptr;
}

// The own lock is released before the parent is asked, so the walk upwards holds one mutex at a
// time.
bool Job::kept_for_resume() const {
  {
    std::lock_guard lock(mutex_);
    if (keep_for_resume_) return true;
  }
  if (kept_in_queue()) return true;
  return description_.parent && description_.parent->kept_for_resume();
}

// Needs mutex_ held. It records the requested pause rather than the reached one, so a job still
// winding down is already stored as paused.
nlohmann::json Job::queue_record_locked() const {
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& folder : kept_folders_) folders.push_back(folder.string());
  return {{"id", id_},
          {"command", description_.command},
          {"args", description_.args.is_object() ? description_.args : nlohmann::json::object()},
          {"kind", description_.kind},
          {"title", title_},
          {"source", description_.source ? nlohmann::json(*description_.source) : nlohmann::json(nullptr)},
          {"stage", job_stage_name(stage_)},
          {"paused", pause_requested_},
          {"notes", notes_},
          {"folders", std::move(folders)}};
}

// Must be called without mutex_, which it takes itself and std::mutex cannot be locked twice by
// one thread.
void Job::sync_queue() {
  if (!kept_in_queue()) return;
  auto* queue = work_->queue();
  // Held from taking the record to writing it; otherwise a slower thread could store an older
  // state over a newer one. The job's mutex_ is free during the file write.
  std::lock_guard turn(queue_turn_);
  nlohmann::json record;
  {
    std::lock_guard lock(mutex_);
    if (finished_) {
      record = nullptr;
    } else {
      record = queue_record_locked();
    }
  }
  // A finished job has no record any more, so a late call can only drop it again.
  if (record.is_null()) queue->drop(id_);
  else queue->put(id_, std::move(record));
}

// Stores a value for a later run and, if given, a folder that run needs, then writes both to the
// queue in one go.
void Job::note(const std::string& key, nlohmann::json value, const fs::path& folder) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    notes_[key] = std::move(value);
    if (!folder.empty() && std::find(kept_folders_.begin(), kept_folders_.end(), folder) == kept_folders_.end())
      kept_folders_.push_back(folder);
  }
  sync_queue();
}

std::optional<std::string> Job::cookies_from_browser() const {
  // Inner jobs ask upwards, so the arguments of the top-level job decide for the whole batch.
  if (description_.parent) return description_.parent->cookies_from_browser();
  const auto& args = description_.args;
  if (!args.is_object() || !args.contains("cookiesFromBrowser") || !args["cookiesFromBrowser"].is_string())
    return std::nullopt;
  auto checked = normalise_cookies_browser(args["cookiesFromBrowser"].get<std::string>());
  if (!checked) return std::nullopt;
  return *checked;
}

nlohmann::json Job::noted(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = notes_.find(key);
  // A key that was never noted and one noted as null look the same to the caller.
  return found == notes_.end() ? nlohmann::json(nullptr) : *found;
}

void Job::keep_folder(const fs::path& folder) {
  if (folder.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    // A folder already known returns before the queue is written again.
    for (const auto& known : kept_folders_)
      if (known == folder) return;
    kept_folders_.push_back(folder);
  }
  sync_queue();
}

bool Job::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

// Ends the current run but not the job: the run's coroutine is expected to come to
// pause_until_resumed. False for an inner, finished or cancelled job; a second pause returns true
// and does nothing more.
bool Job::pause() {
  std::shared_ptr<CancelScope> scope;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || description_.parent || cancel_requested_) return false;
    if (pause_requested_) return true;
    pause_requested_ = true;
    interrupted_ = true;
    // The scope is copied under the lock, as the next run replaces it.
    scope = scope_;
  }
  scope->mark();
  // What the tools are writing is looked at before they are ended: a download's ".part" (and its fragments)
  // is where the next run continues; anything else they were writing is incomplete and goes.
  auto written = files_being_written_in(*scope);
  end_children_in(*scope);
  for (const auto& file : written) {
    const std::string name = file.filename().string();
    // "clip.mp4.part", "clip.mp4.part-Frag3" and "clip.mp4.ytdl" stay; a half-written "clip.mp4"
    // goes if it lies in a work folder.
    if (name.ends_with(".part") || name.find(".part-Frag") != std::string::npos || name.ends_with(".ytdl")) continue;
    bool ours = false;
    {
      std::lock_guard lock(mutex_);
      // Only files directly in a work folder count, so a file a tool has open elsewhere is not
      // removed.
      for (const auto& folder : work_folders_) ours = ours || file.parent_path() == folder;
    }
    std::error_code ec;
    if (ours) fs::remove(file, ec);
  }
  // A job still waiting for a slot has no tool to end, so its wait is ended here.
  wake_waiters_with_inner_jobs();
  sync_queue();
  return true;
}

bool Job::resume() {
  std::shared_ptr<Resuming> resuming;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || !pause_requested_ || cancel_requested_) return false;
    pause_requested_ = false;
    // If the run has not reached its wait yet there is no channel to answer; clearing the request
    // is enough, and pause_until_resumed then goes straight on.
    if (paused_) resuming = resuming_;
  }
  if (resuming) resuming->outcome.try_send(boost::system::error_code{}, true);
  sync_queue();
  return true;
}

bool Job::interrupted_by_pause() const {
  {
    std::lock_guard lock(mutex_);
    // A cancel outweighs a pause, so the job then ends instead of waiting for another run.
    if (cancel_requested_) return false;
    if (interrupted_) return true;
  }
  return description_.parent && description_.parent->interrupted_by_pause();
}

// Called between two runs. Prepares a fresh scope, waits if a pause is still requested, and tells
// whether to run again: true after a resume, false once the job is cancelled or finished.
asio::awaitable<bool> Job::pause_until_resumed() {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Resuming> resuming;
  std::vector<std::shared_ptr<Job>> replaced;
  {
    std::unique_lock lock(mutex_);
    // The pause's interruption has been dealt with; left set, it would mark the next run as
    // interrupted too.
    interrupted_ = false;
    if (cancel_requested_ || finished_) co_return false;
    // The next run starts afresh: a scope of its own, under the same parent.
    scope_ = std::make_shared<CancelScope>(description_.parent ? description_.parent->scope() : work_->root_scope());
    waiting_.reset();  // the pause's wake-up is not for the next run's waits
    // The request may be gone already when resume came quickly; then there is no wait and no
    // paused event.
    if (pause_requested_) {
      paused_ = true;
      stage_ = JobStage::Paused;
      progress_ = TransferProgress{};
      resuming_ = std::make_shared<Resuming>(executor);
      resuming = resuming_;
      emit_locked(lock);
    }
  }
  // Written before the wait, so a host that ends meanwhile leaves the job stored as paused.
  sync_queue();
  bool resumed = true;
  if (resuming) {
    // No lock is held while waiting, since resume and cancel need it to send their answer.
    resumed = co_await resuming->outcome.async_receive(asio::use_awaitable);
    std::lock_guard lock(mutex_);
    paused_ = false;
    resuming_.reset();
  }
  if (!resumed) co_return false;
  {
    // The inner jobs the pause ended are taken up again by the next run, under their ids.
    std::lock_guard lock(mutex_);
    replaced.swap(suspended_);
  }
  // The returned lists are let go on purpose: the folders stay on disk for the next run, and the
  // replaced jobs no longer count them as theirs to remove.
  for (auto& inner : replaced) inner->take_made_folders();
  // Tells the page and the queue that the job is under way again.
  set_stage(JobStage::Queued);
  co_return true;
}

// Sets an inner job aside without finishing it. It leaves the registry, which frees its id for the
// next run, and the parent's list keeps it alive until that run or the parent's end.
void Job::suspend() {
  {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    stage_ = JobStage::Paused;
    progress_ = TransferProgress{};
    emit_locked(lock);
  }
  work_->unlist_job(id_, this);
  if (description_.parent) {
    std::lock_guard lock(description_.parent->mutex_);
    description_.parent->suspended_.push_back(shared_from_this());
  }
}

Job::~Job() { work_->unlist_job(id_, this); }

bool Job::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// Gives an empty hold when the wait was ended by a cancel or pause, so the caller has to check for
// one before starting a tool.
asio::awaitable<Slots::Held> Job::wait_for_slot() {
  auto executor = co_await asio::this_coro::executor;
  auto slots = work_->tool_slots();
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    // Made at the first wait and shared by later ones of the same run.
    if (!waiting_) waiting_ = std::make_shared<Waiting>(executor);
    waiting = waiting_;
  }
  // A cancel from before the channel existed had nowhere to send its message, so it is looked for
  // once more here.
  if (cancelled()) co_return Slots::Held{};
  // Whichever comes first ends the other wait. The tuple form hands over the channel's error as a
  // value instead of throwing it.
  auto taken = co_await (slots->take() || waiting->cancelled.async_receive(asio::as_tuple(asio::use_awaitable)));
  // Index 0 is the slot; one won at the same moment as a cancel is not passed on.
  if (taken.index() != 0 || cancelled()) co_return Slots::Held{};
  co_return std::move(std::get<0>(taken));
}

void Job::wake_waiters_with_inner_jobs() {
  wake_waiters();
  std::vector<std::weak_ptr<Job>> children;
  {
    std::lock_guard lock(mutex_);
    // Copied so that no child's mutex is taken while this job's is held. Only direct inner jobs
    // are woken.
    children = children_;
  }
  for (auto& weak : children)
    if (auto child = weak.lock()) child->wake_waiters();
}

void Job::wake_waiters() {
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = waiting_;
  }
  // Never blocks; if an earlier wake-up still lies in the channel, this one is not needed.
  if (waiting) waiting->cancelled.try_send(boost::system::error_code{});
}

void Job::add_work_folder(fs::path folder) {
  std::error_code ec;
  // Symbolic links are resolved so that the folder can equal the parent of a file a tool holds
  // open; on an error the path is kept as given.
  auto canonical = fs::weakly_canonical(folder, ec);
  std::lock_guard lock(mutex_);
  work_folders_.push_back(ec ? folder : canonical);
}

// Marks the job and stops its tools and waits, but reports no end: that comes from finish, which
// also removes the partial files collected here.
void Job::cancel() {
  std::shared_ptr<CancelScope> scope;
  std::shared_ptr<Resuming> resuming;
  {
    std::lock_guard lock(mutex_);
    cancel_requested_ = true;
    scope = scope_;
    if (paused_) resuming = resuming_;
  }
  scope->mark();
  // The answer false makes pause_until_resumed return false, so a paused job ends without another
  // run.
  if (resuming) resuming->outcome.try_send(boost::system::error_code{}, false);
  // What the tools are writing is looked at before they are ended: afterwards nothing holds it open.
  for (auto& file : files_being_written_in(*scope)) {
    bool ours = false;
    {
      std::lock_guard lock(mutex_);
      for (const auto& folder : work_folders_) ours = ours || file.parent_path() == folder;
    }
    if (!ours) {
      // An entry's files are its batch's too.
      for (auto parent = description_.parent; parent && !ours; parent = parent->description_.parent) {
        // Climbs through all enclosing jobs, locking one at a time, until a work folder matches.
        std::lock_guard lock(parent->mutex_);
        for (const auto& folder : parent->work_folders_) ours = ours || file.parent_path() == folder;
      }
    }
    if (ours) add_partial_file(file);
  }
  end_children_in(*scope);
  wake_waiters_with_inner_jobs();
}

void Job::set_title(std::string title) {
  std::unique_lock lock(mutex_);
  // An empty or unchanged title sends no event.
  if (finished_ || title.empty() || title == title_) return;
  title_ = std::move(title);
  emit_locked(lock);
}

void Job::set_stage(JobStage stage) {
  {
    std::unique_lock lock(mutex_);
    if (finished_ || stage == stage_) return;
    // The stage's last figures (a download's 100 %) are told before the next stage starts over.
    if (held_back_) {
      emit_locked(lock);
      lock.lock();
      // The lock was given up for the event, so another thread may have finished the job or
      // changed its stage meanwhile.
      if (finished_ || stage == stage_) return;
    }
    stage_ = stage;
    // Figures of the old stage would be wrong for the new one, so they start unknown.
    progress_ = TransferProgress{};
    emit_locked(lock);
  }
  // Comes after the block because sync_queue takes the same mutex.
  sync_queue();
}

void Job::enter_stage(JobStage stage) {
  {
    std::lock_guard lock(mutex_);
    if (stage_ == stage) return;
  }
  set_stage(stage);
}

void Job::report(const TransferProgress& progress) {
  std::unique_lock lock(mutex_);
  if (finished_) return;
  progress_ = progress;
  if (std::chrono::steady_clock::now() - last_emit_ < kProgressInterval) {
    // The newest figures are kept in progress_ and told by the next event; set_stage and a
    // successful finish send them before moving on.
    held_back_ = true;
    return;
  }
  emit_locked(lock);
}

void Job::add_partial_file(fs::path path) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  // A tool may name the same file on several lines; it is listed once.
  for (const auto& known : partial_files_)
    if (known == path) return;
  partial_files_.push_back(std::move(path));
}

void Job::keep_partial_files() {
  std::lock_guard lock(mutex_);
  // Forgets the files without touching them, so a later failure no longer deletes them.
  partial_files_.clear();
}

void Job::add_made_folder(fs::path folder) {
  if (folder.empty()) return;
  std::lock_guard lock(mutex_);
  // Recorded for removal when the job ends; an inner job that succeeds passes its folders to its
  // parent instead.
  made_folders_.push_back(std::move(folder));
}

void Job::keep_work_for_resume() {
  std::lock_guard lock(mutex_);
  keep_for_resume_ = true;
}

std::vector<fs::path> Job::take_made_folders() {
  std::lock_guard lock(mutex_);
  // Emptying the list while taking it gives each folder to one caller only.
  return std::exchange(made_folders_, {});
}

void Job::remove_made_folders() {
  for (const auto& folder : take_made_folders()) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

void Job::remove_partial_files() {
  std::vector<fs::path> files;
  {
    std::lock_guard lock(mutex_);
    // The list is taken under the lock and the disk work done without it.
    files.swap(partial_files_);
  }
  for (const auto& file : files) {
    std::error_code ec;
    fs::remove(file, ec);
    // For "clip.mp4" this also removes "clip.mp4.part", "clip.mp4.ytdl" and "clip.mp4.part.ytdl";
    // one that is absent is no error.
    for (const char* suffix : {".part", ".ytdl", ".part.ytdl"}) fs::remove(fs::path(file.string() + suffix), ec);
    // Fragments of a download in pieces: "<name>.part-Frag<n>" beside it.
    const std::string prefix = file.filename().string() + ".part-Frag";
    fs::directory_iterator entries(file.parent_path(), ec);
    // A folder that cannot be listed sets the error and skips the loop.
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
      if (entries->path().filename().string().starts_with(prefix)) fs::remove(entries->path(), ec);
    }
  }
}

// Expects the lock held and returns with it released, so a caller that goes on must lock again and
// check the state anew. Extra keys of the final event replace those of the same name.
void Job::emit_locked(std::unique_lock<std::mutex>& lock, const nlohmann::json* final_extra) {
  nlohmann::json payload = {
      {"id", id_},
      {"parent", description_.parent ? nlohmann::json(description_.parent->id()) : nlohmann::json(nullptr)},
      {"kind", description_.kind},
      {"title", title_},
      {"source", description_.source ? nlohmann::json(*description_.source) : nlohmann::json(nullptr)},
      {"stage", job_stage_name(stage_)},
      {"percent", optional_json(progress_.percent)},
      {"bytes", optional_json(progress_.bytes)},
      {"totalBytes", optional_json(progress_.total_bytes)},
      {"speed", optional_json(progress_.speed)},
      {"eta", optional_json(progress_.eta)},
  };
  if (description_.resumed) payload["resumed"] = true;
  if (final_extra != nullptr) payload.update(*final_extra);
  last_emit_ = std::chrono::steady_clock::now();
  held_back_ = false;
  last_record_ = payload;
  // Sent without the lock, so a listener may call back into the job.
  lock.unlock();
  work_->events().emit("job-progress", payload);
}

Result<std::string> Job::finish(Result<std::string> outcome) {
  std::optional<fs::path> produced;
  if (outcome) produced = fs::path(*outcome);
  // The other overload may turn a success into a cancellation; the path is returned only if its
  // status is still good.
  auto status = finish(outcome ? Status(Done{}) : Status(outcome.failure()), produced);
  if (!status) return status.failure();
  return outcome;
}

Status Job::finish(Status outcome, std::optional<fs::path> produced) {
  // A host that is ending leaves the jobs it keeps for a later run as they are: no end, nothing removed.
  if (work_->root_scope()->cancelled() && kept_for_resume()) return outcome;
  // An inner job whose run its batch's pause ended waits for the batch's next run.
  if (description_.parent && interrupted_by_pause()) {
    suspend();
    return outcome;
  }
  // A cancel counts even when the work itself succeeded, and a tool's own cancelled failure is
  // given the same wording.
  const bool was_cancelled = cancelled() || (!outcome && outcome.code() == ErrorCode::Cancelled);
  if (was_cancelled) outcome = fail(ErrorCode::Cancelled, "Cancelled");
  // Clean-up comes before the lock below, since these methods take it themselves.
  if (!outcome) remove_partial_files();
  // The parent may still need what the inner job made, so on success the folders live until the
  // parent ends. The list is then empty and the removal below does nothing.
  if (outcome && description_.parent)
    for (auto& folder : take_made_folders()) description_.parent->add_made_folder(std::move(folder));
  remove_made_folders();

  nlohmann::json extra = nlohmann::json::object();
  JobFinished record;
  std::unique_lock lock(mutex_);
  // A second finish changes nothing and sends no event.
  if (finished_) return outcome;
  if (held_back_ && outcome) {
    emit_locked(lock);
    lock.lock();
    if (finished_) return outcome;
  }
  // From here on titles, stages, progress and notes are refused, so the record cannot change under
  // the listeners.
  finished_ = true;
  if (was_cancelled) {
    stage_ = JobStage::Cancelled;
  } else if (!outcome) {
    stage_ = JobStage::Failed;
    auto reason = failure_reason(outcome.error());
    extra["error"] = failure_json(outcome.failure());
    extra["reason"] = reason ? nlohmann::json(*reason) : nlohmann::json(nullptr);
    record.reason = reason;
  } else {
    stage_ = JobStage::Done;
    // The end shows exactly 100 percent, with bytes, speed and time left unknown.
    progress_ = TransferProgress{};
    progress_.percent = 100.0;
    extra["path"] = produced ? nlohmann::json(produced->string()) : nlohmann::json(nullptr);
    if (produced) record.path = produced->string();
  }
  if (stage_ != JobStage::Done) progress_ = TransferProgress{};
  record.id = id_;
  if (description_.parent) record.parent = description_.parent->id();
  record.kind = description_.kind;
  record.title = title_;
  record.source = description_.source;
  record.outcome = stage_;
  if (!outcome) {
    record.code = outcome.code();
    record.message = outcome.error();
  }
  record.in_history = description_.in_history;
  record.at = std::chrono::system_clock::now();
  record.command = description_.command;
  record.args = description_.args;
  // Taken under the lock and ended at the bottom, because finishing them needs their own mutexes.
  auto suspended = std::exchange(suspended_, {});
  // Nothing of the job changes any more (it is finished): the listeners hear of it before the page does.
  lock.unlock();
  work_->announce_finished(record);
  // Locked again only because emit_locked needs it held.
  lock.lock();
  emit_locked(lock, &extra);  // gives the lock back
  work_->unlist_job(id_, this);
  // The job is finished now, so this removes its queue record.
  sync_queue();
  // Inner jobs a pause ended and no later run took up end with it.
  for (auto& inner : suspended) {
    {
      std::lock_guard inner_lock(inner->mutex_);
      // Without this, finish could see the parent's pause and set the inner job aside again
      // instead of ending it.
      inner->cancel_requested_ = true;
    }
    (void)inner->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
  }
  return outcome;
}

std::optional<std::string> requested_job_id(const Args& args) {
  if (!args.has("jobId")) return std::nullopt;
  return args.optional_string("jobId");
}

// Returns the folders that must survive for a later run, including those of inner jobs a pause set
// aside; an empty list means the job's work has been removed.
std::vector<fs::path> Job::remove_work_at_host_end() {
  if (kept_for_resume()) {
    std::lock_guard lock(mutex_);
    auto kept = made_folders_;
    kept.insert(kept.end(), kept_folders_.begin(), kept_folders_.end());
    for (const auto& inner : suspended_) {
      std::lock_guard inner_lock(inner->mutex_);
      kept.insert(kept.end(), inner->made_folders_.begin(), inner->made_folders_.end());
    }
    return kept;
  }
  remove_partial_files();
  remove_made_folders();
  return {};
}

// Strips a format suffix of digits: "Talk.f137.mp4" gives "Talk", while "Talk.final.mp4" gives
// "Talk.final" because "inal" is no number.
std::string title_from_file_name(const fs::path& file) {
  std::string stem = file.stem().string();
  auto dot = stem.rfind(".f");
  if (dot != std::string::npos && dot + 2 < stem.size() &&
      stem.find_first_not_of("0123456789", dot + 2) == std::string::npos)
    stem.erase(dot);
  return stem;
}

std::function<void(std::string_view)> follow_ytdlp(std::shared_ptr<Job> job, bool title_from_destination) {
  // Shared by all copies of the returned function. It starts as true when no title is wanted, so
  // the naming below never happens.
  auto titled = std::make_shared<std::atomic<bool>>(!title_from_destination);
  return [job = std::move(job), titled](std::string_view line) {
    if (auto progress = parse_ytdlp_progress(line)) {
      // A quiet run ("--print") names no destination: its first progress line starts the download.
      job->enter_stage(JobStage::Downloading);
      job->report(*progress);
      return;
    }
    auto step = parse_ytdlp_step(line);
    if (!step) return;
    // Each named file counts as partial until the job ends well or keeps its files.
    if (!step->path.empty()) job->add_partial_file(step->path);
    // The exchange comes last, so only a download line with a path uses up the flag: the first
    // destination names the job and later ones do not.
    if (!step->path.empty() && step->kind == YtdlpStep::Downloading && !titled->exchange(true))
      job->set_title(title_from_file_name(step->path));
    if (step->kind == YtdlpStep::Downloading) {
      job->set_stage(JobStage::Downloading);
    } else {
      job->set_stage(JobStage::Converting);
    }
  };
}

// A duration passed in is used as it is; otherwise the first one ffmpeg lists is taken, less the
// part skipped. Both are shared by copies of the returned function.
std::function<void(std::string_view)> follow_ffmpeg(std::shared_ptr<Job> job, std::optional<double> duration,
                                                    double skipped) {
  struct Seen {
    std::mutex mutex;
    std::optional<double> duration;
  };
  auto seen = std::make_shared<Seen>();
  seen->duration = duration;
  return [job = std::move(job), seen, skipped](std::string_view line) {
    if (auto listed = parse_ffmpeg_duration(line)) {
      std::lock_guard lock(seen->mutex);
      // A listed 100 s with 30 s skipped leaves 70 s; a file no longer than the skipped part
      // leaves the total unknown.
      if (!seen->duration && *listed > skipped) seen->duration = *listed - skipped;
      return;
    }
    auto stats = parse_ffmpeg_stats(line);
    if (!stats) return;
    std::optional<double> total;
    {
      std::lock_guard lock(seen->mutex);
      total = seen->duration;
    }
    TransferProgress progress;
    progress.bytes = stats->size;
    // Without a total only the bytes are reported, and percent and time left go out as null.
    if (total && *total > 0) {
      // With a total of 70 s, a time of 35 s is 50 percent; a time past the total stays at 100.
      progress.percent = std::clamp(stats->time / *total * 100.0, 0.0, 100.0);
      // At twice normal speed the remaining 35 s take 17.5 s; a zero speed would divide by zero
      // and is left out.
      if (stats->speed && *stats->speed > 0) progress.eta = std::max(0.0, (*total - stats->time) / *stats->speed);
    }
    job->report(progress);
  };
}

}  // namespace plenatrix
