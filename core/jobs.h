// Work the page can watch and cancel one piece at a time: jobs with ids, their "job-progress" events, the
// files a cancelled or failed job leaves to be removed, and the limit of tools running at once across all jobs
// of a host. A job is listed in its host's WorkRegistry while it runs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include "core/cancel_scope.h"

#include "core/command_args.h"
#include "core/job_finished.h"
#include "core/progress_lines.h"
#include "core/result.h"
#include "core/slots.h"

namespace plenatrix {

class EventHub;
struct HostContext;
class WorkRegistry;

// How many tools may run at once across all jobs of a host; the other jobs wait as "queued".
inline constexpr std::size_t kToolsAtOnce = 4;

// The shortest time between two progress events of one job; stage changes and the final event are never held back.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

class Job : public std::enable_shared_from_this<Job> {
 public:
  struct Description {
    std::string kind;  // "download", "range", "convert", "batch", "batch-entry", "export", ...
    std::string title;
    std::optional<std::string> source;
    std::shared_ptr<Job> parent = nullptr;
    std::optional<std::string> requested_id = std::nullopt;  // the caller's id, when it is usable
    // Whether its end goes into "Recent" and gives a desktop notice (JobFinished::in_history).
    bool in_history = true;
    // The command that runs it and that command's arguments: a top-level job with a command is kept in its
    // host's queue (WorkRegistry::queue) until it ends, and can be run again with them.
    std::string command = {};
    nlohmann::json args = nullptr;
    // It continues a job that an earlier run of the host left unfinished: its first stage is "resumed", every
    // record it emits says "resumed": true, and it starts with what that run noted and kept.
    bool resumed = false;
    nlohmann::json notes = nlohmann::json::object();
    std::vector<std::filesystem::path> kept_folders = {};
    // It starts paused (it was paused when its host ended).
    bool paused = false;
  };

  // Lists the job in the host's registry and emits its first event ("queued"). Ids are unique among the host's
  // running jobs: a requested id that is unusable or in use is replaced by one the host makes ("job-<n>",
  // skipping ids in use).
  static std::shared_ptr<Job> start(WorkRegistry& work, Description description);
  // The same for a command's own job: a requested id that names a running job is refused with "Job id in
  // use: <id>" (code invalid_argument) before anything is registered or emitted.
  static Result<std::shared_ptr<Job>> start_requested(WorkRegistry& work, Description description);

  Job(std::shared_ptr<WorkRegistry> work, std::string id, Description description);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string& id() const { return id_; }
  // The work registry of the host the job runs in.
  WorkRegistry& work() const { return *work_; }
  // The scope of its current run (a paused job gets a new one when it resumes).
  std::shared_ptr<CancelScope> scope() const;
  bool cancelled() const { return scope()->cancelled(); }
  // The job it belongs to (a batch entry's batch); none at the top.
  const std::shared_ptr<Job>& parent() const { return description_.parent; }
  const std::string& command() const { return description_.command; }
  const nlohmann::json& args() const { return description_.args; }
  bool resumed() const { return description_.resumed; }
  // The browser whose cookies this run of the job's yt-dlp reads instead of the stored choice: the
  // "cookiesFromBrowser" argument of the command that runs it (or its outer job), when it is a valid choice.
  std::optional<std::string> cookies_from_browser() const;
  // Its latest "job-progress" record.
  nlohmann::json latest_record() const;
  // Whether it is kept in the host's queue (a top-level job with a command, in a host that keeps a queue).
  bool kept_in_queue() const;

  // Waits for one of the tool slots shared by the host's jobs; an empty Held when the job was cancelled meanwhile.
  boost::asio::awaitable<Slots::Held> wait_for_slot();

  // Ends the job's running tools and its waiting; its final event follows from finish().
  void cancel();

  void set_title(std::string title);
  // A new stage: emitted at once; the progress figures start over.
  void set_stage(JobStage stage);
  // As set_stage, but nothing happens when the job is already in that stage.
  void enter_stage(JobStage stage);
  // New figures for the current stage: emitted at most every kProgressInterval.
  void report(const TransferProgress& progress);

  // A file this job is writing: removed when the job is cancelled or fails.
  void add_partial_file(std::filesystem::path path);
  // A folder where this job's tools write: a file in it that they hold open for writing when the job is
  // cancelled is removed with the partial files (a download's ".part" file, an output being encoded).
  void add_work_folder(std::filesystem::path folder);
  // The job's own outputs are final: nothing of them is removed any more.
  void keep_partial_files();
  // A work folder this job made for itself (make_work_folder): removed with everything in it when the job ends,
  // whatever the outcome, or when the host ends while the job runs. A done job with a parent hands it to the
  // parent instead (a batch entry's folder holds its output until the batch has packed it).
  void add_made_folder(std::filesystem::path folder);
  // Leaves this job's work folders and partial files in place when the host ends while it runs, for a later run
  // to resume it. Jobs kept in the queue (and their inner jobs) are kept so without it.
  void keep_work_for_resume();

  // What its work notes for continuing it later (a download's work folder, a batch entry's output): kept in
  // the queue with the job, handed to the job that continues it (after a pause, or in a later run of the host).
  // With `folder`: that folder is kept too (keep_folder), in the same write.
  void note(const std::string& key, nlohmann::json value, const std::filesystem::path& folder = {});
  nlohmann::json noted(const std::string& key) const;  // null when nothing was noted
  // A work folder that holds what a later run continues from: kept with the job in the queue, left at the
  // host's end, taken over by the host that continues it.
  void keep_folder(const std::filesystem::path& folder);

  // Pausing. pause() ends the job's tools and its waits (the files it is writing that a run can continue
  // stay; others are removed); the frame that runs the job sees interrupted_by_pause() once its work has
  // returned and waits in pause_until_resumed(). Only a running top-level job can be paused: false otherwise.
  bool pause();
  // A paused (or pausing) job runs again; false when it was not paused.
  bool resume();
  // Whether the job's current run was ended by a pause (of it, or of the job it belongs to) that no cancel
  // followed: its work's outcome is not its end.
  bool interrupted_by_pause() const;
  // The frame's wait: a new scope, stage "paused" until resume() (true) or cancel() (false).
  boost::asio::awaitable<bool> pause_until_resumed();
  bool paused() const;

  // The job's final event from its outcome: "done" with the produced path, "cancelled" when the job was cancelled
  // (the outcome then becomes the failure "Cancelled", code cancelled), else "failed" with the failure.
  // Partial files are removed unless the job is done. The registry's listeners get the JobFinished record
  // before the event goes out.
  Result<std::string> finish(Result<std::string> outcome);
  Status finish(Status outcome, std::optional<std::filesystem::path> produced = std::nullopt);

  bool finished() const;

  // The host is ending while the job runs: its partial files and work folders are removed, unless it is kept for
  // resuming. The work folders it keeps.
  std::vector<std::filesystem::path> remove_work_at_host_end();

 private:
  static Result<std::shared_ptr<Job>> start_with(WorkRegistry& work, Description description, bool refuse_taken_id);
  void emit_locked(std::unique_lock<std::mutex>& lock, const nlohmann::json* final_extra = nullptr);
  void remove_partial_files();
  // The work folders recorded so far, which the job no longer holds.
  std::vector<std::filesystem::path> take_made_folders();
  void remove_made_folders();
  void wake_waiters();
  // Its waits and those of its inner jobs end (a cancel or a pause).
  void wake_waiters_with_inner_jobs();
  // Hands the job's record to the host's queue (or drops it once the job is finished).
  void sync_queue();
  nlohmann::json queue_record_locked() const;
  bool kept_for_resume() const;
  // An inner job whose run a pause of its batch ended: stage "paused", unlisted, files kept, no end.
  void suspend();

  const std::shared_ptr<WorkRegistry> work_;
  const std::string id_;
  const Description description_;
  std::shared_ptr<CancelScope> scope_;  // under mutex_

  mutable std::mutex mutex_;
  std::string title_;
  JobStage stage_ = JobStage::Queued;
  TransferProgress progress_;
  std::chrono::steady_clock::time_point last_emit_{};
  bool held_back_ = false;  // figures reported since the last event, not yet emitted
  bool finished_ = false;
  std::vector<std::filesystem::path> partial_files_;
  std::vector<std::filesystem::path> work_folders_;
  std::vector<std::filesystem::path> made_folders_;
  bool keep_for_resume_ = false;
  std::vector<std::weak_ptr<Job>> children_;
  struct Waiting;
  std::shared_ptr<Waiting> waiting_;
  nlohmann::json last_record_;
  nlohmann::json notes_;
  std::vector<std::filesystem::path> kept_folders_;
  bool pause_requested_ = false;
  bool interrupted_ = false;  // the current run was ended by a pause
  bool paused_ = false;       // waiting in pause_until_resumed
  bool cancel_requested_ = false;
  struct Resuming;
  std::shared_ptr<Resuming> resuming_;
  // Inner jobs whose run a pause ended: they end with this job, unless its next run takes their place.
  std::vector<std::shared_ptr<Job>> suspended_;
  // One queue write at a time per job, in the order of its changes.
  std::mutex queue_turn_;
};

// The optional "jobId" argument every job-starting command takes.
std::optional<std::string> requested_job_id(const Args& args);

// Follows a yt-dlp run's lines: the destination and post-processor stages, the download figures, the files
// it writes (the destination, its ".part", ".ytdl" and fragment files, the merged or converted output). With
// `title_from_destination`, the first destination's name (its output template being the media title) becomes
// the job's title.
std::function<void(std::string_view)> follow_ytdlp(std::shared_ptr<Job> job, bool title_from_destination = false);

// Follows an ffmpeg run's lines: percent from "time=" against `duration` (or, when not given, the duration
// ffmpeg lists for its input, less `skipped` seconds of it that the output leaves out), the ETA from the speed factor.
std::function<void(std::string_view)> follow_ffmpeg(std::shared_ptr<Job> job,
                                                    std::optional<double> duration = std::nullopt, double skipped = 0);

// The media title in a file name made from the "%(title)s.%(ext)s" template: the extension and a format
// marker (".f137") taken off.
std::string title_from_file_name(const std::filesystem::path& file);

}  // namespace plenatrix
