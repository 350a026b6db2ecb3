// What a host learns when one of its jobs has ended: the job's final state as a value, handed to the work
// registry's listeners (the history, the desktop notices) before the page hears the final event.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// Resumed: the first stage of a job continued from an earlier run of the host; Paused: waiting for resume.
enum class JobStage {
  Queued,
  Resolving,
  Downloading,
  Converting,
  Cutting,
  Packing,
  Done,
  Failed,
  Cancelled,
  Resumed,
  Paused
};

std::string_view job_stage_name(JobStage stage);

struct JobFinished {
  std::string id;
  std::optional<std::string> parent;  // the id of the job it belongs to (a batch entry's batch); none at the top
  std::string kind;
  std::string title;
  std::optional<std::string> source;
  JobStage outcome = JobStage::Failed;  // Done, Failed or Cancelled
  std::optional<std::string> path;      // done: what the job produced, when it names a file
  ErrorCode code = ErrorCode::Failed;   // failed and cancelled: the failure
  std::string message;
  std::optional<std::string> reason;  // failed: the key of the failure's explanation, when one fits
  // Whether the job is one the user asked for and wants to hear of ("Recent", the desktop notice); work that
  // only prepares a view (the cutter's waveform) is not.
  bool in_history = true;
  std::chrono::system_clock::time_point at;  // when it ended
  // The command that ran it and its arguments (empty and null for a job no command ran): what runs it again.
  std::string command = {};
  nlohmann::json args = nullptr;

  bool top_level() const { return !parent.has_value(); }
};

}  // namespace plenatrix
