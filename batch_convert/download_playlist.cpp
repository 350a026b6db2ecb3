// download_playlist: the playlist's listing (one media-info run, or the host's cache), then one entry job per
// chosen item, four at a time in the host's tool slots, each downloaded from its own link into a folder named
// after the playlist in the download folder as "NN - Title.<ext>". A failed entry is told and the rest go on.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>

#include "batch_convert/commands.h"
#include "batch_convert/playlist_entries.h"
#include "core/engine.h"
#include "core/event_hub.h"
#include "core/file_io.h"
#include "core/file_names.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/link_admission.h"
#include "core/media_formats.h"
#include "core/media_info.h"
#include "core/text.h"
#include "core/work_area.h"
#include "core/work_registry.h"

namespace plenatrix {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Result<std::string>)>;

// The entry pointer points into the listing that run_playlist keeps in its coroutine frame, so
// that listing must outlive this record. The channel is shared with the completion handler of the
// entry's coroutine, which puts the outcome there for the collecting loop.
struct StartedEntry {
  const MediaEntry* entry;
  std::shared_ptr<OutcomeChannel> outcome;
};

// The entries the caller chose, in playlist order: all without a list; an index the listing does not have is
// refused before anything is downloaded.
Result<std::vector<const MediaEntry*>> chosen_entries(const MediaInfo& playlist,
                                                      const std::optional<std::vector<double>>& items) {
  std::vector<const MediaEntry*> chosen;
  if (!items) {
    for (const auto& entry : playlist.entries) chosen.push_back(&entry);
    return chosen;
  }
  // The numbers arrive as doubles, and one bad number refuses the whole request. Order and repeats
  // in the caller's list do not matter: 3, 1, 3 becomes entries 1 and 3.
  for (double item : *items) {
    const MediaEntry* entry = nullptr;
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined. 2.5 fails the floor test and NaN fails the comparisons, so both leave the
    // pointer null and are refused below.
    if (item >= 1 && item <= 1e9 && std::floor(item) == item) entry = playlist.entry(static_cast<int>(item));
    if (entry == nullptr)
      return fail(ErrorCode::InvalidArgument, "No such playlist entry: {}", format_text("{}", item));
    if (std::find(chosen.begin(), chosen.end(), entry) == chosen.end()) chosen.push_back(entry);
  }
  std::sort(chosen.begin(), chosen.end(), [](const MediaEntry* a, const MediaEntry* b) { return a->index < b->index; });
  return chosen;
}

// The playlist's folder in the download folder: the one an earlier run of the job made, else a new one named
// after the playlist, "Name (2)", "Name (3)", … when the name is taken.
Result<fs::path> playlist_folder(Job& job, const MediaInfo& playlist) {
  auto noted = job.noted("playlist");
  std::error_code ec;
  // The stored value is tested for being a string before it is read, so a note of another shape
  // leads to a new folder instead of an exception.
  if (noted.is_object() && noted.value("folder", nlohmann::json()).is_string()) {
    fs::path folder = noted["folder"].get<std::string>();
    // The status is that of the path itself, not of a link's target: a symbolic link now standing
    // at the noted path is not accepted as the folder.
    if (fs::is_directory(fs::symlink_status(folder, ec))) return folder;
  }
  fs::path downloads = prepared_download_folder();
  const std::string name = playlist_folder_name(playlist);
  for (int n = 1; n < 10000; ++n) {
    fs::path folder = downloads / (n == 1 ? name : format_text("{} ({})", name, n));
    // A dangling symbolic link counts as taken here, since the link itself is examined and not
    // followed.
    if (fs::exists(fs::symlink_status(folder, ec))) continue;
    if (fs::create_directory(folder, ec)) {
      // Noted as soon as the folder exists, so a run interrupted at any later point continues into
      // it and does not start a "Name (2)".
      job.note("playlist", {{"folder", path_to_string(folder)}});
      return folder;
    }
    // When something else took the name between the check and the creation, the next number is
    // tried. An error with nothing at the path, such as a missing write permission, would meet the
    // other names too, so the loop ends.
    if (ec && !fs::exists(fs::symlink_status(folder, ec))) break;
  }
  return fail("Could not create the playlist folder: {}", path_to_string(downloads / name));
}

// The download is taken by value because the coroutine outlives the loop pass that spawned it; the
// job reference below refers to this frame's own copy.
asio::awaitable<Result<std::string>> run_entry(EntryDownload download, std::string note_key) {
  auto& job = download.job;
  // The slot is awaited before the temporary folder is made, so an entry cancelled while waiting
  // leaves no folder behind. The slot stays held in this frame until the coroutine ends.
  auto slot = co_await job->wait_for_slot();
  if (!slot) co_return fail(ErrorCode::Cancelled, "Cancelled");
  auto parent = job->parent();
  auto made = make_work_folder(private_temp_folder(kTempWorkName), format_text("playlist_{}", job_stamp()));
  if (!made) co_return fail("Failed to create temp dir: {}", made.error());
  job->add_made_folder(*made);
  download.work_folder = *made;
  // The id is noted before the download starts, so that a resumed run can request the same id for
  // this entry's job.
  if (parent) parent->note(note_key, {{"id", job->id()}});
  auto produced = co_await download_entry(download);
  if (produced) {
    job->keep_partial_files();
    // With the produced path in the note, a later run takes the file as it is and starts no job
    // for this entry.
    if (parent) parent->note(note_key, {{"id", job->id()}, {"produced", *produced}});
  }
  co_return produced;
}

asio::awaitable<Result<JobOutcome>> run_playlist(const Args& args, HostContext& context,
                                                 const std::shared_ptr<Job>& job) {
  // The arguments are checked first, then the engine is looked up and the listing fetched, and
  // only then is the folder made. A refused request therefore leaves nothing on disk from this
  // function.
  auto link = admit_media_link(args.string("url"));
  if (!link) co_return link.failure();
  const std::string& format = args.string("format");
  if (auto checked = check_file_name(format); !checked) co_return checked.failure();
  auto quality = parse_quality(args.optional_object("quality"), format);
  if (!quality) co_return quality.failure();
  auto additions = download_format_additions(DownloadUse::Single, format, false, *quality);
  if (!additions) co_return fail(ErrorCode::InvalidArgument, "Unsupported format: {}", quoted_input(format));
  auto items = args.optional_numbers("items");
  // A missing list means the whole playlist, but an empty one is an error.
  if (items && items->empty()) co_return fail(ErrorCode::InvalidArgument, "No playlist entries chosen");
  auto ytdlp = co_await engine_program();
  if (!ytdlp) co_return ytdlp.failure();

  auto listed = co_await fetch_media_info(job, *ytdlp, *link);
  if (!listed) co_return listed.failure();
  // The chosen entries and the started records hold pointers into this listing, so it must stay
  // unchanged until the last outcome is collected.
  const MediaInfo& playlist = *listed;
  if (!playlist.is_playlist)
    co_return fail(ErrorCode::InvalidArgument, "This link is not a playlist: {}", quoted_input(*link));
  if (playlist.title) job->set_title(*playlist.title);
  auto chosen = chosen_entries(playlist, items);
  if (!chosen) co_return chosen.failure();
  auto folder = playlist_folder(*job, playlist);
  if (!folder) co_return folder.failure();
  job->set_stage(JobStage::Downloading);

  // The width comes from the full listing, not from the chosen items: entry 7 of 120 is numbered
  // 007 even when it is chosen alone, so files from separate runs sort together.
  const int width = entry_number_width(playlist);
  const std::string tools = path_to_string(absolute_for_tool(tool_folder()));
  std::vector<StartedEntry> started;
  for (const MediaEntry* entry : *chosen) {
    // Room for one message lets the sender deliver without a waiting receiver, which the early
    // outcomes below rely on: they are sent before the collecting loop has begun.
    auto outcome = std::make_shared<OutcomeChannel>(context.executor, 1);
    // Recorded before the outcome is known, so entries that leave the loop early are still
    // collected in their place and counted in the total.
    started.push_back(StartedEntry{entry, outcome});
    const std::string note_key = format_text("entry-{}", entry->index);
    auto noted = job->noted(note_key);
    std::error_code ec;
    // An earlier run of the job (before a pause, or before the host ended) produced this entry's file.
    if (noted.is_object() && noted.value("produced", nlohmann::json()).is_string() &&
        fs::is_regular_file(noted["produced"].get<std::string>(), ec)) {
      outcome->try_send(boost::system::error_code{}, Result<std::string>(noted["produced"].get<std::string>()));
      continue;
    }
    Job::Description description{"playlist-entry", entry->title.value_or(entry->url), entry->url, job};
    description.resumed = job->resumed();
    if (noted.is_object() && noted.value("id", nlohmann::json()).is_string())
      description.requested_id = noted["id"].get<std::string>();
    auto entry_job = Job::start(*context.work, std::move(description));
    // The entry's link comes from the listing: it is admitted as any link the user gives.
    auto entry_link = admit_media_link(entry->url);
    // A refused link fails this entry alone; its job is finished here because no coroutine will do
    // it.
    if (!entry_link) {
      outcome->try_send(boost::system::error_code{}, entry_job->finish(Result<std::string>(entry_link.failure())));
      continue;
    }
    EntryDownload download{.job = entry_job,
                           .program = *ytdlp,
                           .tool_folder = tools,
                           .link = *entry_link,
                           .output_folder = *folder,
                           .output_name = entry_file_stem(*entry, width),
                           .format_additions = *additions,
                           .quality = *quality};
    // Spawned without being awaited, so the loop starts every remaining entry at once; the limit
    // on parallel downloads comes from the slot wait in run_entry.
    asio::co_spawn(
        context.executor,
        [download = std::move(download), note_key]() -> asio::awaitable<Result<std::string>> {
          // A copy of the job pointer is taken first, because the download is moved away before
          // finish is called.
          auto entry_job = download.job;
          co_return entry_job->finish(co_await run_entry(std::move(download), note_key));
        },
        [outcome](std::exception_ptr error, Result<std::string> produced) {
          // An exception becomes an ordinary failure, so the collecting loop gets a message in
          // this case too and does not wait forever.
          if (error) produced = fail("the job ended abnormally");
          outcome->try_send(boost::system::error_code{}, std::move(produced));
        });
  }

  nlohmann::json files = nlohmann::json::array();
  nlohmann::json failed = nlohmann::json::array();
  // Entries may finish in any order, but they are awaited in playlist order, which is the order of
  // both lists in the reply.
  for (auto& entry : started) {
    auto produced = co_await entry.outcome->async_receive(asio::use_awaitable);
    if (produced) files.push_back(*produced);
    else failed.push_back(failed_entry_json(*entry.entry, produced.failure()));
  }
  std::error_code ec;
  // Tested only after the last outcome has arrived, so no entry's coroutine is still at work when
  // the folder is examined.
  if (job->cancelled()) {
    // What was downloaded stays; a folder left empty goes unless a later run continues into it.
    const bool continued_later =
        job->interrupted_by_pause() || (job->work().root_scope()->cancelled() && job->kept_in_queue());
    if (!continued_later && fs::is_empty(*folder, ec)) fs::remove(*folder, ec);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }
  nlohmann::json reply{
      {"folder", path_to_string(*folder)}, {"total", started.size()}, {"files", files}, {"failed", failed}};
  nlohmann::json report = reply;
  report["id"] = job->id();
  // Sent before the check for an empty result, so the page learns why each entry failed even when
  // the command itself fails.
  context.events.emit("playlist-result", report);
  if (files.empty()) {
    if (fs::is_empty(*folder, ec)) fs::remove(*folder, ec);
    co_return fail("No files were successfully downloaded.");
  }
  co_return JobOutcome{std::move(reply), *folder};
}

}  // namespace

asio::awaitable<Result<JobOutcome>> download_playlist(const Args& args, HostContext& context,
                                                      const std::shared_ptr<Job>& job) {
  co_return co_await run_playlist(args, context, job);
}

}  // namespace plenatrix
