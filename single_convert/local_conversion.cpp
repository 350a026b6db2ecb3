// Local conversion: an existing file converted by ffmpeg into a numbered name in the output folder.
#include <filesystem>

#include "core/ffmpeg_errors.h"
#include "core/file_names.h"
#include "core/media_formats.h"
#include "core/result.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "single_convert/single_download.h"
#include "single_convert/work_folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

// Converts a file already on disk with one ffmpeg run and returns the path it wrote. A free output
// name is settled first, then the arguments are built, the output is registered with the job, and
// the run is awaited under the job's cancel scope. When the run fails, is stopped or leaves
// incomplete output, the output file is removed before the failure is returned.
boost::asio::awaitable<Result<std::string>> convert_local_file(std::shared_ptr<Job> job, std::string input,
                                                               std::string format, bool is_temp) {
  fs::path folder = single_output_folder(is_temp);
  fs::path input_path(input);
  std::string stem = input_path.has_filename() ? path_to_string(input_path.stem()) : std::string("converted");
  std::string extension = ffmpeg_output_extension(format);
  fs::path output;
  for (long counter = 1;; ++counter) {
    output = folder / format_text("{}_{}.{}", stem, std::to_string(counter), extension);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken and "-y"
    // cannot write through it. With clip_1.mp3 present, clip.wav becomes clip_2.mp3.
    if (!fs::exists(fs::symlink_status(output, ec))) break;
  }
  std::vector<std::string> args{"-y", "-i", tool_path(input)};
  for (auto& option : ffmpeg_conversion_options(format)) args.push_back(option);
  args.push_back(tool_path(output));
  job->set_stage(JobStage::Converting);
  job->add_partial_file(output);
  ToolRequest request{resolve_tool("ffmpeg"), std::move(args), {}};
  request.scope = job->scope();
  request.on_line = follow_ffmpeg(job);
  auto run = co_await run_awaited(std::move(request));
  if (!run) co_return fail("Failed to run local conversion. Error: {}", run.error());
  if (!run->success() || ffmpeg_output_incomplete(run->err)) {
    std::error_code ec;
    fs::remove(output, ec);  // what was written is unusable: cut short, or only begun
    if (auto stopped = stopped_failure("ffmpeg", *run)) co_return *stopped;
    co_return fail(ErrorCode::ToolFailed, "FFmpeg failed: {}", ffmpeg_error_text(run->err));
  }
  co_return path_to_string(output);
}

}  // namespace plenatrix
