// download_media_stream: a local file is converted; a link is checked and downloaded whole or in part. Each
// call is one job the page can watch and cancel.
#include <filesystem>

#include "core/aria2c_check.h"
#include "core/download_choices.h"
#include "core/engine.h"
#include "core/file_names.h"
#include "core/jobs.h"
#include "core/link_admission.h"
#include "core/text.h"
#include "core/url/url.h"
#include "single_convert/commands.h"
#include "single_convert/single_download.h"
#include "single_convert/work_folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

boost::asio::awaitable<Result<std::string>> produce(std::shared_ptr<Job> job, const Args& args, HostContext& context) {
  const std::string& input = args.string("url");
  const std::string& format = args.string("format");
  bool is_temp = args.boolean("isTemp");
  auto range_start = args.optional_string("rangeStart");
  auto range_end = args.optional_string("rangeEnd");
  // The format names the produced file's extension.
  if (auto checked = check_file_name(format); !checked) co_return checked.failure();
  // A quality choice is checked whatever the input; a local file is converted as without one.
  auto quality = parse_quality(args.optional_object("quality"), format);
  if (!quality) co_return quality.failure();
  // Subtitles, chapters, and tags and cover art: for a link downloaded whole.
  auto read_extras = read_download_extras(args.optional_object("subtitles"), args.optional_string("chapters"));
  if (!read_extras) co_return read_extras.failure();
  DownloadExtras extras = std::move(*read_extras);

  std::error_code ec;
  if (fs::is_regular_file(input, ec)) {
    auto slot = co_await job->wait_for_slot();
    if (!slot) co_return fail(ErrorCode::Cancelled, "Cancelled");
    co_return co_await convert_local_file(job, input, format, is_temp);
  }
  // An absolute path names a local file, never a link: when nothing is there, say so.
  if (!input.empty() && input.front() == '/' && fs::status(input, ec).type() == fs::file_type::not_found)
    co_return fail(ErrorCode::NotFound, "File not found: {}", quoted_input(input));

  auto admitted = admit_media_link(input);
  if (!admitted) co_return admitted.failure();
  std::string link = std::move(*admitted);
  auto ytdlp = co_await engine_program();
  if (!ytdlp) co_return ytdlp.failure();

  fs::path output_folder = single_output_folder(is_temp);
  auto slot = co_await job->wait_for_slot();
  if (!slot) co_return fail(ErrorCode::Cancelled, "Cancelled");
  co_await provide_aria2c_if_missing(*context.work);

  if (range_start || range_end)
    co_return co_await run_range_mode(job, *ytdlp, link, format, is_temp, output_folder, range_start, range_end,
                                      *quality);
  co_return co_await run_download_mode(job, *ytdlp, link, format, is_temp, output_folder, *quality, std::move(extras));
}

}  // namespace

Job::Description describe_media_stream(const Args& args) {
  const std::string& input = args.string("url");
  std::error_code ec;
  const bool local = fs::is_regular_file(input, ec);
  const bool ranged = args.optional_string("rangeStart") || args.optional_string("rangeEnd");
  std::string title = local ? fs::path(input).filename().string() : input;
  // A local file wins over a range, as in produce, which converts it without looking at the range.
  // So "/a/b.mp4" with a rangeStart is still "convert", titled "b.mp4".
  return {local ? "convert" : ranged ? "range" : "download", std::move(title), input};
}

boost::asio::awaitable<Result<JobOutcome>> download_media_stream(const Args& args, HostContext& context,
                                                                 const std::shared_ptr<Job>& job) {
  auto produced = co_await produce(job, args, context);
  if (!produced) co_return produced.failure();
  co_return JobOutcome{*produced, fs::path(*produced)};
}

}  // namespace plenatrix
