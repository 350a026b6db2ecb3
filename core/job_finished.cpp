// The names of job stages, as the page reads them in "job-progress" events and the history stores outcomes.
#include "core/job_finished.h"

namespace plenatrix {

std::string_view job_stage_name(JobStage stage) {
  switch (stage) {
    case JobStage::Queued:
      return "queued";
    case JobStage::Resolving:
      return "resolving";
    case JobStage::Downloading:
      return "downloading";
    case JobStage::Converting:
      return "converting";
    case JobStage::Cutting:
      return "cutting";
    case JobStage::Packing:
      return "packing";
    case JobStage::Done:
      return "done";
    case JobStage::Failed:
      return "failed";
    case JobStage::Cancelled:
      return "cancelled";
    case JobStage::Resumed:
      return "resumed";
    case JobStage::Paused:
      return "paused";
  }
  return "failed";
}
}  // namespace plenatrix
