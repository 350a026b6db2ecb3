// download_multiple_media_async: every usable entry becomes a job started at once; the produced files,
// in list order, are packed into one archive in the download folder, and the page is told which entries
// failed. A cancellation while the batch runs ends it without an archive.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <filesystem>
#include <memory>

#include "batch_convert/batch_archive.h"
#include "batch_convert/batch_job.h"
#include "batch_convert/commands.h"
#include "batch_convert/playlist_entries.h"
#include "core/aria2c_check.h"
#include "core/diagnostics.h"
#include "core/download_choices.h"
#include "core/engine.h"
#include "core/event_hub.h"
#include "core/failure_reasons.h"
#include "core/file_names.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/link_admission.h"
#include "core/media_formats.h"
#include "core/media_info.h"
#include "core/packing_thread.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/url/url.h"
#include "core/work_area.h"
#include "core/work_registry.h"

namespace plenatrix {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// What an entry gave: one file (or why none), or for a playlist link one per listed item, in playlist order.
struct EntryResult {
  std::string input;  // the entry as the caller gave it, or a playlist item's link
  Result<std::string> produced;
  std::string playlist_folder = {};  // the playlist's name, for its folder in the archive; empty: at the top
};

// Where a started job delivers its outcome; the command takes the outcomes in list order.
using OutcomeChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::vector<EntryResult>)>;
using ItemChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Result<std::string>)>;

struct StartedJob {
  std::string entry;  // as the caller gave it
  std::shared_ptr<OutcomeChannel> outcome;
};

// A playlist link of the batch: every listed item as a batch entry of its own, four at a time in the host's
// tool slots, each from its own link into its own job folder as "NN - Title.<ext>".
asio::awaitable<std::vector<EntryResult>> run_playlist_items(std::shared_ptr<Job> batch, HostContext& context,
                                                             MediaInfo playlist, std::string program,
                                                             std::string tool_folder, std::string format,
                                                             std::optional<QualityChoice> quality,
                                                             DownloadExtras extras, std::size_t index) {
  const int width = entry_number_width(playlist);
  const std::string folder_name = playlist_folder_name(playlist);
  fs::path temp = system_temp_folder();
  std::vector<std::pair<const MediaEntry*, std::shared_ptr<ItemChannel>>> started;
  for (const auto& entry : playlist.entries) {
    auto outcome = std::make_shared<ItemChannel>(context.executor, 1);
    started.emplace_back(&entry, outcome);
    Job::Description description{"batch-entry", entry.title.value_or(entry.url), entry.url, batch};
    description.resumed = batch->resumed();
    auto job = Job::start(*context.work, std::move(description));
    // The item's link comes from the listing: it is admitted as any link of the batch.
    auto link = admit_media_link(entry.url);
    if (!link) {
      outcome->try_send(boost::system::error_code{}, job->finish(Result<std::string>(link.failure())));
      continue;
    }
    EntryDownload download{
        .job = job,
        .program = program,
        .tool_folder = tool_folder,
        .link = *link,
        .output_name = entry_file_stem(entry, width),
        .format_additions =
            download_format_additions(DownloadUse::Entry, format, false, quality).value_or(std::vector<std::string>{}),
        .quality = quality,
        .format = format,
        .extras = extras};
    std::string folder_name_wanted = format_text("vantorix_{}_{}_{}", job_stamp(), index, entry.index);
    asio::co_spawn(
        context.executor,
        [download = std::move(download), temp, folder_name_wanted]() mutable -> asio::awaitable<Result<std::string>> {
          auto job = download.job;
          auto slot = co_await job->wait_for_slot();
          if (!slot) co_return job->finish(Result<std::string>(fail(ErrorCode::Cancelled, "Cancelled")));
          auto made = make_work_folder(temp, folder_name_wanted);
          if (!made) co_return job->finish(Result<std::string>(fail("Failed to create temp dir: {}", made.error())));
          job->add_made_folder(*made);
          download.output_folder = *made;
          download.work_folder = *made;
          auto produced = co_await download_entry(download);
          if (produced) job->keep_partial_files();
          co_return job->finish(std::move(produced));
        },
        [outcome](std::exception_ptr error, Result<std::string> produced) {
          if (error) produced = fail("the job ended abnormally");
          outcome->try_send(boost::system::error_code{}, std::move(produced));
        });
  }
  std::vector<EntryResult> results;
  for (auto& [entry, outcome] : started) {
    auto produced = co_await outcome->async_receive(asio::use_awaitable);
    results.push_back(EntryResult{entry->url, std::move(produced), folder_name});
  }
  co_return results;
}

// Runs the entries and writes the archive; the archive's file name.
asio::awaitable<Result<std::string>> run_batch(std::shared_ptr<Job> batch, const Args& args, HostContext& context);

}  // namespace

asio::awaitable<Result<JobOutcome>> download_multiple_media_async(const Args& args, HostContext& context,
                                                                  const std::shared_ptr<Job>& batch) {
  auto outcome = co_await run_batch(batch, args, context);
  if (!outcome) co_return outcome.failure();
  co_return JobOutcome{*outcome, prepared_download_folder() / *outcome};
}

namespace {

asio::awaitable<Result<std::string>> run_batch(std::shared_ptr<Job> batch, const Args& args, HostContext& context) {
  const auto& entries = args.strings("urls");
  const std::string& format = args.string("format");
  auto archive_name = args.optional_string("archiveName");
  // The archive's name and the format (the produced files' extension) stay names in their folders.
  for (const auto& name : {trim(archive_name.value_or(std::string())), format})
    if (auto checked = check_file_name(name); !checked) co_return checked.failure();
  // Each link entry is downloaded as the choice asks; a local file is converted without it.
  auto quality = parse_quality(args.optional_object("quality"), format);
  if (!quality) co_return quality.failure();
  // A link's subtitles, chapters, tags and cover art. Split chapters make many files of one entry: not in a batch.
  auto read_extras = read_download_extras(args.optional_object("subtitles"), args.optional_string("chapters"));
  if (!read_extras) co_return read_extras.failure();
  DownloadExtras extras = std::move(*read_extras);
  if (extras.chapters == ChapterChoice::Split)
    co_return fail(ErrorCode::InvalidArgument, "Invalid chapters choice: {}", std::string("split"));
  // The archive is flat: a pattern's folder part is left out.
  const std::string output_template = flat_output_template_for(file_name_pattern());

  // Links need the download engine; without a usable one the batch stops here, before any work.
  std::string engine;
  bool has_links = std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
    std::error_code ec;
    return !fs::is_regular_file(entry, ec) && url::parse(entry).has_value();
  });
  if (has_links) {
    auto found = co_await engine_program();
    if (!found) co_return found.failure();
    engine = std::move(*found);
  }

  // A missing download folder shows up now, not after every job has run.
  prepared_download_folder();
  co_await provide_aria2c_if_missing(*context.work);
  auto program = std::make_shared<const std::string>(std::move(engine));
  auto tools = std::make_shared<const std::string>(path_to_string(tool_folder()));
  fs::path temp = system_temp_folder();

  std::vector<StartedJob> started;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string& entry = entries[index];
    BatchJob job;
    std::error_code ec;
    if (fs::is_regular_file(entry, ec)) {
      job.input = entry;
      job.is_local = true;
    } else {
      auto parsed = url::parse(entry);
      if (!parsed) continue;
      if (!is_supported_media_url(*parsed)) {
        diagnostic(format_text("Skipping non-media URL: {}", parsed->href()));
        continue;
      }
      job.input = parsed->href();
    }
    job.job_folder = temp / format_text("vantorix_{}_{}", job_stamp(), index);
    job.format = format;
    if (!job.is_local) {
      job.quality = *quality;
      job.extras = extras;
      job.output_template = output_template;
    }
    job.program = program;
    job.tool_folder = tools;
    job.note_key = format_text("entry-{}", index);
    auto outcome = std::make_shared<OutcomeChannel>(context.executor, 1);
    // An earlier run of the batch (before a pause, or before the host was quit or killed) noted how far this
    // entry came: a produced file still there is taken as it is; a download goes on in its folder.
    Job::Description entry_job{"batch-entry", job.is_local ? fs::path(job.input).filename().string() : job.input, entry,
                               batch};
    entry_job.resumed = batch->resumed();
    if (auto noted = batch->noted(job.note_key); noted.is_object()) {
      std::error_code ec;
      auto produced = noted.value("produced", std::string());
      auto folder = noted.value("folder", std::string());
      if (!produced.empty() && fs::is_regular_file(produced, ec)) {
        if (!folder.empty()) batch->add_made_folder(folder);
        std::vector<EntryResult> taken;
        taken.push_back(EntryResult{entry, Result<std::string>(produced)});
        outcome->try_send(boost::system::error_code{}, std::move(taken));
        started.push_back(StartedJob{entry, std::move(outcome)});
        continue;
      }
      if (!folder.empty()) {
        job.job_folder = folder;
        job.earlier_folder = true;
      }
      if (noted.contains("id") && noted["id"].is_string()) entry_job.requested_id = noted["id"].get<std::string>();
    }
    job.job = Job::start(*context.work, std::move(entry_job));

    asio::co_spawn(
        context.executor,
        [job = std::move(job), entry, batch, &context, index]() mutable -> asio::awaitable<std::vector<EntryResult>> {
          auto program = job.program;
          auto tools = job.tool_folder;
          std::string format = job.format;
          auto quality = job.quality;
          auto extras = job.extras;
          auto outcome = co_await run_batch_job(std::move(job));
          std::vector<EntryResult> results;
          if (!outcome.playlist) {
            results.push_back(EntryResult{entry, std::move(outcome.produced)});
            co_return results;
          }
          co_return co_await run_playlist_items(batch, context, std::move(*outcome.playlist), *program, *tools, format,
                                                quality, std::move(extras), index);
        },
        [outcome, entry](std::exception_ptr error, std::vector<EntryResult> results) {
          if (error) {
            results.clear();
            results.push_back(EntryResult{entry, fail("the job ended abnormally")});
          }
          outcome->try_send(boost::system::error_code{}, std::move(results));
        });
    started.push_back(StartedJob{entry, std::move(outcome)});
  }

  std::vector<ArchivedFile> archived;
  std::vector<std::string> produced;
  std::size_t total = 0;
  // Each playlist's folder in the archive: its name, "Name (2)" for a second playlist of that name.
  std::vector<std::string> playlist_folders;
  nlohmann::json failed = nlohmann::json::array();
  for (auto& job : started) {
    auto results = co_await job.outcome->async_receive(asio::use_awaitable);
    std::string folder;
    if (!results.empty() && !results.front().playlist_folder.empty()) {
      folder = results.front().playlist_folder;
      for (int n = 2; std::find(playlist_folders.begin(), playlist_folders.end(), folder) != playlist_folders.end();
           ++n)
        folder = format_text("{} ({})", results.front().playlist_folder, n);
      playlist_folders.push_back(folder);
    }
    for (auto& result : results) {
      ++total;
      auto& path = result.produced;
      if (path) {
        produced.push_back(*path);
        archived.push_back(ArchivedFile{*path, result.playlist_folder.empty() ? std::string() : folder});
        // Subtitles written beside an entry's file go into the archive after it, in the same folder.
        for (auto& companion : batch_companion_files(*path)) {
          produced.push_back(companion);
          archived.push_back(ArchivedFile{companion, result.playlist_folder.empty() ? std::string() : folder});
        }
        continue;
      }
      auto reason = failure_reason(path.error());
      nlohmann::json entry{{"input", result.input},
                           {"error", path.error()},
                           {"code", error_code_name(path.code())},
                           {"reason", reason ? nlohmann::json(*reason) : nlohmann::json(nullptr)}};
      auto told = failure_json(path.failure());
      entry["line"] = told["line"];
      if (told.contains("key")) {
        entry["key"] = told["key"];
        entry["args"] = told["args"];
      }
      failed.push_back(std::move(entry));
    }
  }
  if (batch->cancelled()) {
    // A pause, or the end of a host that keeps the batch for its next run: the files wait for that run.
    const bool continued_later =
        batch->interrupted_by_pause() || (batch->work().root_scope()->cancelled() && batch->kept_in_queue());
    if (!continued_later) remove_batch_files(produced);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }

  nlohmann::json report = {{"id", batch->id()}, {"archive", nullptr}, {"total", total}, {"failed", std::move(failed)}};
  if (produced.empty()) {
    context.events.emit("batch-result", report);
    co_return fail("No files were successfully downloaded.");
  }
  batch->set_stage(JobStage::Packing);
  // Written on the packing thread; its progress reports go through the job's lock as any other.
  auto written = co_await on_packing_thread(batch->work().packing(), [&] {
    return write_batch_archive_entries(archived, archive_name, prepared_download_folder(),
                                       [&batch](std::int64_t stored, std::int64_t total) {
                                         TransferProgress progress;
                                         progress.bytes = stored;
                                         progress.total_bytes = total;
                                         if (total > 0) progress.percent = 100.0 * static_cast<double>(stored) / total;
                                         batch->report(progress);
                                       });
  });
  if (!written) {
    // The converted files are not left behind in the temporary folder.
    remove_batch_files(produced);
    co_return written.failure();
  }
  report["archive"] = *written;
  context.events.emit("batch-result", report);
  co_return *written;
}

}  // namespace

}  // namespace plenatrix
