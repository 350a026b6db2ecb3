// One entry of a batch: a local file converted by ffmpeg or a link downloaded by yt-dlp, in its own job folder.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "batch_convert/batch_limiter.h"
#include "core/jobs.h"
#include "core/result.h"

namespace plenatrix {

struct BatchJob {
  std::string input;  // the re-serialised link, or the local file's path unchanged
  bool is_local = false;
  std::filesystem::path job_folder;  // "vantorix_<stamp>_<index>" in the system temp folder
  std::string format;
  std::shared_ptr<const std::string> program;      // the yt-dlp program, fixed when the batch starts
  std::shared_ptr<const std::string> tool_folder;  // the tool folder's path text
  std::shared_ptr<BatchLimiter> limiter;
  std::uint64_t cancellable_since = 0;  // the cancellation count when the batch began
  std::shared_ptr<Job> job;             // the entry's own job, within the batch's
};

// Waits for a permit, runs the job's tool and returns the produced file's path, or a short reason why
// there is none. A job that ends without a file has written its diagnostic and removed its job folder.
// After a cancellation counted since the batch began, the job starts nothing and fails with "Cancelled".
boost::asio::awaitable<Result<std::string>> run_batch_job(BatchJob job);

}  // namespace plenatrix
