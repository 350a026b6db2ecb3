// Download mode: yt-dlp downloads the whole medium and converts it; the produced file is then located.
#include <atomic>
#include <filesystem>
#include <memory>

#include "core/editor_friendly.h"
#include "core/engine.h"
#include "core/file_names.h"
#include "core/folders.h"
#include "core/media_formats.h"
#include "core/progress_lines.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/work_area.h"
#include "core/ytdlp_command.h"
#include "single_convert/chapter_split.h"
#include "single_convert/fetched_media.h"
#include "single_convert/file_locator.h"
#include "single_convert/single_download.h"
#include "single_convert/work_folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// The medium's title in the name of a file yt-dlp writes into the job's own work folder ("T.mp4.part",
// "T.f137.webm.ytdl", "T.mp4"), or empty while it has written none.
std::string title_in_work_folder(const fs::path& work_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(work_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::path name = it->path().filename();
    while (name.extension() == ".part" || name.extension() == ".ytdl") name = name.stem();
    if (name.has_extension() && !name.stem().empty()) return title_from_file_name(name);
  }
  return {};
}

// A quiet run ("--print") names no destination: the job takes its title from the first file yt-dlp writes
// (its output template is the media title), looked for on the progress lines until one is there.
std::function<void(std::string_view)> follow_with_title(std::shared_ptr<Job> job, fs::path work_folder) {
  auto follow = follow_ytdlp(job, true);
  auto titled = std::make_shared<std::atomic<bool>>(false);
  return [job = std::move(job), follow = std::move(follow), titled,
          work_folder = std::move(work_folder)](std::string_view line) {
    follow(line);
    if (titled->load() || !parse_ytdlp_progress(line)) return;
    std::string title = title_in_work_folder(work_folder);
    if (!title.empty() && !titled->exchange(true)) job->set_title(std::move(title));
  };
}

// Whether a target format is of an audio or video kind (an image is a thumbnail written by yt-dlp, not checked).
bool plays_in_time(std::string_view format) {
  for (const auto& target : media_formats().targets)
    if (target.format == format) return target.kind == "audio" || target.kind == "video";
  return false;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> run_download_mode(std::shared_ptr<Job> job, std::string program,
                                                              std::string link, std::string format, bool is_temp,
                                                              fs::path output_folder,
                                                              std::optional<QualityChoice> quality,
                                                              DownloadExtras extras) {
  // yt-dlp's intermediate files (".part", fragments, streams before merging) go to a folder of this job's own
  // in the temporary work folder: whatever the outcome, the job removes it whole when it ends.
  // A download continues from its partial data only in the same folder under the same name: a run after a
  // pause or a restart takes the folder and template the first run noted.
  fs::path work_folder = temp_work_folder();
  auto noted = job->noted("download");
  auto noted_folder = noted.is_object() ? noted.value("folder", nlohmann::json()) : nlohmann::json();
  auto noted_template = noted.is_object() ? noted.value("template", nlohmann::json()) : nlohmann::json();
  std::error_code ec;
  std::string output_template = is_temp ? format_text("temp_media_{}.%(ext)s", std::to_string(job_stamp()))
                                        : output_template_for(file_name_pattern());
  if (noted_folder.is_string() && fs::is_directory(noted_folder.get<std::string>(), ec)) {
    work_folder = noted_folder.get<std::string>();
    job->add_made_folder(work_folder);
    if (noted_template.is_string()) output_template = noted_template.get<std::string>();
  } else if (auto own = make_work_folder(work_folder, format_text("download_{}", std::to_string(job_stamp())))) {
    work_folder = *own;
    job->add_made_folder(*own);
    job->note("download", {{"folder", path_to_string(*own)}, {"template", output_template}}, *own);
  }
  auto additions = download_format_additions(DownloadUse::Single, format, is_temp, quality);
  if (!additions) co_return fail(ErrorCode::InvalidArgument, "Unsupported format: {}", quoted_input(format));
  if (is_temp) extras = {};
  // Split chapters land in the output folder; the whole medium they come from goes to the work folder and with it.
  const bool split = extras.chapters == ChapterChoice::Split;
  const fs::path home = split ? work_folder : output_folder;
  auto command = single_download_command(
      program, link, path_to_string(absolute_for_tool(tool_folder())), path_to_string(absolute_for_tool(home)),
      path_to_string(absolute_for_tool(work_folder)), output_template, std::move(*additions));
  apply_download_extras(command, extras, format);

  job->set_stage(JobStage::Resolving);
  job->add_work_folder(work_folder);
  job->add_work_folder(output_folder);
  command.scope = job->scope();
  if (auto cookies = job->cookies_from_browser()) command.cookies_from_browser = *cookies;
  command.on_line = is_temp ? follow_ytdlp(job) : follow_with_title(job, work_folder);
  auto run = co_await run_awaited(command.request());
  if (!run) co_return fail("Failed to execute {}. Error: {}", program, run.error());
  if (auto stopped = stopped_failure("yt-dlp", *run)) co_return *stopped;
  if (!run->success()) co_return fail(ErrorCode::ToolFailed, "Download failed: {}", run->err_text());

  std::string output = run->out_text();
  auto found = locate_produced_file(output, home, format, fs::file_time_type::clock::now());
  if (!found) co_return fail("Could not locate downloaded file on disk. yt-dlp output:\n" + output);
  // The produced file is named after the media title: the row and Recent show it, not the link.
  if (!is_temp) job->set_title(title_from_file_name(*found));
  // A page that served something yt-dlp took for media (an empty container, a text under a media name) gives a
  // file nothing can play: told, and removed, instead of reported done.
  if (plays_in_time(format))
    if (auto checked = co_await check_fetched_media(job, *found, std::nullopt); !checked) co_return checked.failure();
  auto finished = co_await finish_for_quality(job, *found, quality);
  if (!finished) co_return finished.failure();
  if (!split) co_return path_to_string(*finished);
  // The chapters' folder has the medium's name (its place under the work folder) in the output folder.
  fs::path name =
      fs::path(*finished).lexically_normal().lexically_relative(absolute_for_tool(home).lexically_normal());
  if (name.empty() || *name.begin() == "..")
    co_return fail("Could not locate downloaded file on disk. yt-dlp output:\n" + output);
  auto chapters =
      co_await split_into_chapters(job, *finished, absolute_for_tool(output_folder) / name.replace_extension());
  if (!chapters) co_return chapters.failure();
  co_return path_to_string(chapters->lexically_normal());
}

}  // namespace plenatrix
