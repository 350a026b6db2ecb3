// One entry of a batch: a local file converted by ffmpeg or a link downloaded by yt-dlp, in its own job folder.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/jobs.h"
#include "core/media_info.h"
#include "core/quality_choice.h"
#include "core/result.h"
#include "core/tool_runner.h"

namespace plenatrix {

struct BatchJob {
  std::string input;  // the re-serialised link, or the local file's path unchanged
  bool is_local = false;
  std::filesystem::path job_folder;  // "vantorix_<stamp>_<index>" in the system temp folder
  std::string format;
  std::optional<QualityChoice> quality;        // the batch's choice, for a link (a local file is converted without it)
  std::shared_ptr<const std::string> program;  // the yt-dlp program, fixed when the batch starts
  std::shared_ptr<const std::string> tool_folder;  // the tool folder's path text
  std::shared_ptr<Job> job;                        // the entry's own job, within the batch's
  // The key under which the batch notes this entry (its id, its job folder, its produced file), so that a
  // later run of the batch continues it in the same folder, or takes its file as it is.
  std::string note_key;
  // The job folder is one an earlier run of the batch made (and noted): used as it is when it still exists.
  bool earlier_folder = false;
};

// Why a tool that ran failed, as a batch entry reports it: the signal that stopped it, else the last "ERROR:"
// line (yt-dlp), else the last line naming a cause, else its exit code.
std::string tool_failure_text(const std::string& tool, const RunResult& run);

// What one entry gave: the produced file's path or a short reason why there is none, or, for a link that yt-dlp
// takes for a playlist, the playlist's listing (the entry's job is then done; the batch downloads the listed
// items as entries of their own).
struct BatchEntryOutcome {
  Result<std::string> produced;
  std::optional<MediaInfo> playlist = std::nullopt;
};

// Waits for one of the host's tool slots, runs the job's tool and returns what it gave. A job that ends without
// a file has written its diagnostic and removed its job folder. Once the batch (or the entry) is cancelled, the
// job starts nothing and fails with "Cancelled". A link's download stops as soon as yt-dlp says it is downloading
// a playlist; the listing then comes from one media-info run (or the host's cache), out of the tool slot.
boost::asio::awaitable<BatchEntryOutcome> run_batch_job(BatchJob job);

}  // namespace plenatrix
