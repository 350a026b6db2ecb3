// Jobs: their events, cancellation, partial files and work folders; listed by id in their host's registry.
#include "core/jobs.h"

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

#include "core/event_hub.h"
#include "core/failure_reasons.h"
#include "core/tool_runner.h"
#include "core/work_registry.h"

namespace plenatrix {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

nlohmann::json optional_json(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// A job's waits end when it is cancelled: one message in a channel its waits receive on.
struct Job::Waiting {
  explicit Waiting(asio::any_io_executor executor) : cancelled(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> cancelled;
};

std::shared_ptr<Job> Job::start(WorkRegistry& work, Description description) {
  return *start_with(work, std::move(description), false);
}

Result<std::shared_ptr<Job>> Job::start_requested(WorkRegistry& work, Description description) {
  return start_with(work, std::move(description), true);
}

Result<std::shared_ptr<Job>> Job::start_with(WorkRegistry& work, Description description, bool refuse_taken_id) {
  auto owner = work.shared_from_this();
  auto listed = work.list_job(description.requested_id, refuse_taken_id, [&](std::string id) {
    return std::make_shared<Job>(owner, std::move(id), std::move(description));
  });
  if (!listed) return listed.failure();
  auto job = *listed;
  if (job->description_.parent) {
    std::lock_guard lock(job->description_.parent->mutex_);
    job->description_.parent->children_.push_back(job);
  }
  std::unique_lock lock(job->mutex_);
  job->emit_locked(lock);
  return job;
}

Job::Job(std::shared_ptr<WorkRegistry> work, std::string id, Description description)
    : work_(std::move(work)),
      id_(std::move(id)),
      description_(std::move(description)),
      scope_(std::make_shared<CancelScope>(description_.parent ? description_.parent->scope() : work_->root_scope())),
      title_(description_.title) {}

Job::~Job() { work_->unlist_job(id_, this); }

bool Job::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

asio::awaitable<Slots::Held> Job::wait_for_slot() {
  auto executor = co_await asio::this_coro::executor;
  auto slots = work_->tool_slots();
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    if (!waiting_) waiting_ = std::make_shared<Waiting>(executor);
    waiting = waiting_;
  }
  if (cancelled()) co_return Slots::Held{};
  auto taken = co_await (slots->take() || waiting->cancelled.async_receive(asio::as_tuple(asio::use_awaitable)));
  if (taken.index() != 0 || cancelled()) co_return Slots::Held{};
  co_return std::move(std::get<0>(taken));
}

void Job::wake_waiters() {
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = waiting_;
  }
  if (waiting) waiting->cancelled.try_send(boost::system::error_code{});
}

void Job::add_work_folder(fs::path folder) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(folder, ec);
  std::lock_guard lock(mutex_);
  work_folders_.push_back(ec ? folder : canonical);
}

void Job::cancel() {
  scope_->mark();
  // What the tools are writing is looked at before they are ended: afterwards nothing holds it open.
  for (auto& file : files_being_written_in(*scope_)) {
    bool ours = false;
    {
      std::lock_guard lock(mutex_);
      for (const auto& folder : work_folders_) ours = ours || file.parent_path() == folder;
    }
    if (!ours) {
      // An entry's files are its batch's too.
      for (auto parent = description_.parent; parent && !ours; parent = parent->description_.parent) {
        std::lock_guard lock(parent->mutex_);
        for (const auto& folder : parent->work_folders_) ours = ours || file.parent_path() == folder;
      }
    }
    if (ours) add_partial_file(file);
  }
  end_children_in(*scope_);
  wake_waiters();
  std::vector<std::weak_ptr<Job>> children;
  {
    std::lock_guard lock(mutex_);
    children = children_;
  }
  for (auto& weak : children)
    if (auto child = weak.lock()) child->wake_waiters();
}

void Job::set_title(std::string title) {
  std::unique_lock lock(mutex_);
  if (finished_ || title.empty() || title == title_) return;
  title_ = std::move(title);
  emit_locked(lock);
}

void Job::set_stage(JobStage stage) {
  std::unique_lock lock(mutex_);
  if (finished_ || stage == stage_) return;
  stage_ = stage;
  progress_ = TransferProgress{};
  emit_locked(lock);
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
  if (std::chrono::steady_clock::now() - last_emit_ < kProgressInterval) return;
  emit_locked(lock);
}

void Job::add_partial_file(fs::path path) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& known : partial_files_)
    if (known == path) return;
  partial_files_.push_back(std::move(path));
}

void Job::keep_partial_files() {
  std::lock_guard lock(mutex_);
  partial_files_.clear();
}

void Job::add_made_folder(fs::path folder) {
  if (folder.empty()) return;
  std::lock_guard lock(mutex_);
  made_folders_.push_back(std::move(folder));
}

void Job::keep_work_for_resume() {
  std::lock_guard lock(mutex_);
  keep_for_resume_ = true;
}

std::vector<fs::path> Job::take_made_folders() {
  std::lock_guard lock(mutex_);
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
    files.swap(partial_files_);
  }
  for (const auto& file : files) {
    std::error_code ec;
    fs::remove(file, ec);
    for (const char* suffix : {".part", ".ytdl", ".part.ytdl"}) fs::remove(fs::path(file.string() + suffix), ec);
    // Fragments of a download in pieces: "<name>.part-Frag<n>" beside it.
    const std::string prefix = file.filename().string() + ".part-Frag";
    fs::directory_iterator entries(file.parent_path(), ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
      if (entries->path().filename().string().starts_with(prefix)) fs::remove(entries->path(), ec);
    }
  }
}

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
  if (final_extra != nullptr) payload.update(*final_extra);
  last_emit_ = std::chrono::steady_clock::now();
  lock.unlock();
  work_->events().emit("job-progress", payload);
}

Result<std::string> Job::finish(Result<std::string> outcome) {
  std::optional<fs::path> produced;
  if (outcome) produced = fs::path(*outcome);
  auto status = finish(outcome ? Status(Done{}) : Status(outcome.failure()), produced);
  if (!status) return status.failure();
  return outcome;
}

Status Job::finish(Status outcome, std::optional<fs::path> produced) {
  const bool was_cancelled = cancelled() || (!outcome && outcome.code() == ErrorCode::Cancelled);
  if (was_cancelled) outcome = fail(ErrorCode::Cancelled, "Cancelled");
  if (!outcome) remove_partial_files();
  if (outcome && description_.parent)
    for (auto& folder : take_made_folders()) description_.parent->add_made_folder(std::move(folder));
  remove_made_folders();

  nlohmann::json extra = nlohmann::json::object();
  JobFinished record;
  std::unique_lock lock(mutex_);
  if (finished_) return outcome;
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
  // Nothing of the job changes any more (it is finished): the listeners hear of it before the page does.
  lock.unlock();
  work_->announce_finished(record);
  lock.lock();
  emit_locked(lock, &extra);
  work_->unlist_job(id_, this);
  return outcome;
}

std::optional<std::string> requested_job_id(const Args& args) {
  if (!args.has("jobId")) return std::nullopt;
  return args.optional_string("jobId");
}

std::vector<fs::path> Job::remove_work_at_host_end() {
  {
    std::lock_guard lock(mutex_);
    if (keep_for_resume_) return made_folders_;
  }
  remove_partial_files();
  remove_made_folders();
  return {};
}

std::string title_from_file_name(const fs::path& file) {
  std::string stem = file.stem().string();
  auto dot = stem.rfind(".f");
  if (dot != std::string::npos && dot + 2 < stem.size() &&
      stem.find_first_not_of("0123456789", dot + 2) == std::string::npos)
    stem.erase(dot);
  return stem;
}

std::function<void(std::string_view)> follow_ytdlp(std::shared_ptr<Job> job, bool title_from_destination) {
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
    if (!step->path.empty()) job->add_partial_file(step->path);
    if (!step->path.empty() && step->kind == YtdlpStep::Downloading && !titled->exchange(true))
      job->set_title(title_from_file_name(step->path));
    if (step->kind == YtdlpStep::Downloading) {
      job->set_stage(JobStage::Downloading);
    } else {
      job->set_stage(JobStage::Converting);
    }
  };
}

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
    if (total && *total > 0) {
      progress.percent = std::clamp(stats->time / *total * 100.0, 0.0, 100.0);
      if (stats->speed && *stats->speed > 0) progress.eta = std::max(0.0, (*total - stats->time) / *stats->speed);
    }
    job->report(progress);
  };
}

}  // namespace plenatrix
