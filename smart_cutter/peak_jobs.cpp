// The four drop-package commands: one link or many links packed as ZIP archives, one file or many files as folders.
// Every track is a "track" job under the command's; the command tells what it made in a "drop-result" event.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/diagnostics.h"
#include "core/engine.h"
#include "core/event_hub.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "core/packing_thread.h"
#include "core/text.h"
#include "core/work_area.h"
#include "core/work_registry.h"
#include "smart_cutter/commands.h"
#include "smart_cutter/cut_archive.h"
#include "smart_cutter/drop_slicer.h"
#include "smart_cutter/failed_input.h"
#include "smart_cutter/run_all.h"
#include "smart_cutter/slice_options.h"
#include "smart_cutter/track_download.h"

namespace plenatrix {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Each of the four commands at the end awaits its own coroutine, which yields the path of what it
// made, and answer() turns that into the job's outcome. For links, tracks are downloaded and
// sliced inside a temporary work folder, then zipped into the downloads folder; for local files
// they are sliced straight into a new folder there. The many-input commands build one coroutine
// per input and run them together with run_all, each filling its own TrackReport, which
// emit_drop_result reads afterwards. For archives the order is pack, report, then remove the work
// folder, because reporting moves the clips out of it.
struct ProducedTrack {
  std::string track_name;
  std::vector<fs::path> files;
};

// What one track of a drop command came to, for its "drop-result" report.
struct TrackReport {
  std::string input;  // the link or path as given
  // At most one of the two is set: produced after a successful slicing, failure after an error.
  // Both stay empty when the track got no slot, and the report then lists it neither under
  // "tracks" nor under "failed".
  std::optional<ProducedTrack> produced = std::nullopt;
  std::optional<Failure> failure = std::nullopt;
};

// Clips of a package that is an archive are not on disk once it is packed: they are moved (or copied) into a work
// folder of the job's own in the temporary media folder, "drop_clips_<job>", where the page can play them. Like
// every work folder of the host it goes when the host ends (or, after a kill, at the next start).
std::vector<fs::path> keep_for_preview(const std::string& job_id, const std::vector<fs::path>& files,
                                       std::optional<fs::path>& folder) {
  // The caller passes the same optional for each track, so the folder is made on the first call
  // and reused. An empty path records that making it failed, which keeps later calls from trying
  // again.
  if (!folder) {
    auto made = make_work_folder(private_temp_folder(kTempWorkName), "drop_clips_" + job_id);
    folder = made ? *made : fs::path();
  }
  std::vector<fs::path> kept;
  for (const auto& file : files) {
    // Without a folder an empty path still takes the file's place: the caller pairs the result
    // with the track's files by index, so both lists must have the same length.
    if (folder->empty()) {
      kept.emplace_back();
      continue;
    }
    // The tracks of a job share this one folder and only the file name is kept, so the files of
    // different tracks must differ in name, not just in their parent folder.
    const fs::path target = *folder / file.filename();
    std::error_code ec;
    // A rename cannot cross file systems, so a failure here falls back to copying. The copied
    // original stays behind and goes when the caller removes its work folder.
    fs::rename(file, target, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    }
    // A file that could be neither moved nor copied yields an empty path, which the report shows
    // as a null "path" while still naming the file.
    kept.push_back(ec ? fs::path() : target);
  }
  return kept;
}

// The "drop-result" event: {"id", "package": <archive or folder path> | null, "archive": <whether it is a ZIP>,
// "tracks": [{"input", "name", "files": [{"name", "path"}]}], "failed": [<failed input>]}. A track's files are
// the full track first, then its clips; "path" is where the page can play it (null when it could not be kept).
// Nothing is reported of a run a cancel or a pause ended: a paused job runs again and reports then.
void emit_drop_result(HostContext& context, const Job& drops, const std::optional<fs::path>& package, bool archive,
                      const std::vector<TrackReport>& tracks) {
  if (drops.cancelled() || drops.interrupted_by_pause()) return;
  nlohmann::json produced = nlohmann::json::array();
  nlohmann::json failed = nlohmann::json::array();
  // Declared outside the loop so that the tracks share one preview folder, and left unset so that
  // none is made unless an archived track needs it.
  std::optional<fs::path> preview_folder;
  for (const auto& track : tracks) {
    if (track.failure) {
      failed.push_back(failed_input(track.input, *track.failure));
      continue;
    }
    // A track with neither files nor failure ended without a slot; there is nothing to tell about
    // it.
    if (!track.produced) continue;
    std::vector<fs::path> playable = track.produced->files;
    // This takes the files away from where they were written, so an archive must be fully packed
    // before the event is sent. Files of a folder package are played where they lie.
    if (archive && package) playable = keep_for_preview(drops.id(), track.produced->files, preview_folder);
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < track.produced->files.size(); ++i) {
      const std::string name = track.produced->files[i].filename().string();
      // Skipping a name does not shift the others, since i still indexes both the track's files
      // and playable. The link commands leave the same names out of their archives.
      if (!is_valid_text(name)) continue;
      files.push_back({{"name", name},
                       {"path", !package || playable[i].empty() ? nlohmann::json(nullptr)
                                                                : nlohmann::json(path_to_string(playable[i]))}});
    }
    produced.push_back({{"input", track.input}, {"name", track.produced->track_name}, {"files", std::move(files)}});
  }
  context.events.emit("drop-result",
                      {{"id", drops.id()},
                       {"package", package ? nlohmann::json(path_to_string(*package)) : nlohmann::json()},
                       {"archive", archive},
                       {"tracks", std::move(produced)},
                       {"failed", std::move(failed)}});
}

// Two calls within one second give the same text, so a name built from it needs a counter or a
// unique folder wherever a clash matters.
std::string stamp_now() { return local_timestamp("%Y%m%d_%H%M%S"); }

fs::path job_parent() { return private_temp_folder(kPeakJobsWorkName); }

// One link of mode B: its own download folder "dl_{i}", then the engine into "processed/{track}".
asio::awaitable<std::optional<ProducedTrack>> link_job(std::string link, fs::path job, std::size_t index,
                                                       TrackNames& names, std::shared_ptr<Job> track_job,
                                                       TrackReport& report) {
  // Waiting comes before any folder or download, so a track cancelled in the queue leaves nothing
  // behind. The slot is held until this coroutine returns, through both the download and the
  // slicing.
  auto slot = co_await track_job->wait_for_slot();
  if (!slot) {
    (void)track_job->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
    co_return std::nullopt;
  }
  // The index keeps downloads apart even when the same link is listed twice: the first two entries
  // use "dl_0" and "dl_1".
  const fs::path download = job / ("dl_" + std::to_string(index));
  std::error_code ignored;
  fs::create_directories(download, ignored);
  auto track = co_await download_track_mp3(link, download, track_job);
  if (!track) {
    diagnostic(format_text("Failed to download URL '{}': {}", link, track.error()));
    // The report takes the failure that finish() hands back, so it tells the same one the track
    // job ended with.
    report.failure = track_job->finish(Status(track.failure())).failure();
    co_return std::nullopt;
  }
  // The title is known only after the download, so names are claimed in the order downloads end,
  // not in list order. The TrackNames object is shared by the link jobs of one command and must
  // outlive them.
  const std::string name = names.claim(track->track_name);
  auto files = co_await slice_track_drops(track->file, name, job / "processed" / name, track_job);
  if (!files) {
    diagnostic(format_text("Failed to process track '{}': {}", name, files.error()));
    report.failure = track_job->finish(Status(files.failure())).failure();
    co_return std::nullopt;
  }
  (void)track_job->finish(Status(Done{}));
  // The report gets a copy of the list because the next line moves the original into the result;
  // swapping the two would leave the report without files.
  report.produced = ProducedTrack{name, *files};
  co_return ProducedTrack{name, std::move(*files)};
}

// One file of the batch local mode, already known to be a regular file, into "{batch}/{track}".
asio::awaitable<std::optional<bool>> local_job(fs::path input, std::string name, fs::path batch,
                                               std::shared_ptr<Job> track_job, TrackReport& report) {
  auto slot = co_await track_job->wait_for_slot();
  if (!slot) {
    (void)track_job->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
    co_return std::nullopt;
  }
  auto files = co_await slice_track_drops(input, name, batch / name, track_job);
  if (!files) {
    diagnostic(format_text("Failed to process track '{}': {}", name, files.error()));
    // The part-filled track folder is not removed here; it lies inside the batch folder, which
    // drops_of_files removes when no track succeeded.
    report.failure = track_job->finish(Status(files.failure())).failure();
    co_return std::nullopt;
  }
  (void)track_job->finish(Status(Done{}), batch / name);
  report.produced = ProducedTrack{name, std::move(*files)};
  // The value itself is not read: drops_of_files counts a track as done when the optional holds
  // anything.
  co_return true;
}

// The engine, the work folder and the downloads folder are settled before the track job starts, so
// a failure there returns without a "drop-result" event. From the download on, a failed track is
// reported as well as returned.
asio::awaitable<Result<std::string>> drops_of_link(std::shared_ptr<Job> drops, const Args& args, HostContext& context) {
  const std::string& link = args.string("url");
  auto engine = co_await engine_program();
  if (!engine) co_return engine.failure();
  auto job = make_work_folder(job_parent(), "mode_a_" + stamp_now());
  if (!job) co_return fail("Failed to create temp dir: {}", job.error());
  // Registers the folder with the command's job as well, although each return below also removes
  // it.
  drops->add_made_folder(*job);
  auto downloads = downloads_known_folder();
  if (!downloads) {
    remove_folder_quietly(*job);
    co_return fail(ErrorCode::NotFound, "Could not find Downloads directory");
  }
  const fs::path download = *job / "download";
  std::error_code ec;
  fs::create_directories(download, ec);
  if (ec) {
    remove_folder_quietly(*job);
    co_return fail("Failed to create download dir: {}", ec.message());
  }
  std::vector<TrackReport> reports{TrackReport{link}};
  auto track_job = Job::start(*context.work, {"track", link, link, drops});
  auto slot = co_await track_job->wait_for_slot();
  if (!slot) {
    (void)track_job->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
    remove_folder_quietly(*job);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }
  auto track = co_await download_track_mp3(link, download, track_job);
  if (!track) {
    remove_folder_quietly(*job);
    reports[0].failure = track_job->finish(Status(track.failure())).failure();
    emit_drop_result(context, *drops, std::nullopt, true, reports);
    co_return track.failure();
  }
  // Once the download's record holds a title, the command shows it in place of what it had; an
  // empty or absent title changes nothing.
  if (auto title = track_job->latest_record().value("title", std::string()); !title.empty()) drops->set_title(title);
  auto files = co_await slice_track_drops(track->file, track->track_name, *job / "processed", track_job);
  if (!files) {
    remove_folder_quietly(*job);
    reports[0].failure = track_job->finish(Status(files.failure())).failure();
    emit_drop_result(context, *drops, std::nullopt, true, reports);
    co_return files.failure();
  }
  (void)track_job->finish(Status(Done{}));
  // Gives the slot back before packing starts instead of at the end of the coroutine, so that
  // zipping does not hold up another track waiting for one.
  slot = {};
  std::vector<ArchiveItem> items;
  for (const auto& file : *files) {
    std::string name = file.filename().string();
    // With a single track the entries sit at the top of the archive, without a folder per track.
    if (is_valid_text(name)) items.push_back(ArchiveItem{file, name});
  }
  const fs::path archive = *downloads / (track->track_name + "_package.zip");
  drops->set_stage(JobStage::Packing);
  // The lambda captures locals by reference, which holds because this coroutine stays suspended,
  // with its locals alive, until the packing is done.
  auto zipped = co_await on_packing_thread(drops->work().packing(), [&] { return write_cut_archive(archive, items); });
  if (zipped) {
    // The event must go out before the work folder is removed below, since sending it moves the
    // clips from there into the preview folder.
    reports[0].produced = ProducedTrack{track->track_name, *files};
    emit_drop_result(context, *drops, archive, true, reports);
  }
  remove_folder_quietly(*job);
  if (!zipped) co_return zipped.failure();
  co_return path_to_string(archive);
}

// One usable track is enough for success: with three links of which one fails, the archive holds
// two tracks and the event lists the third under "failed". Only when no file is left to pack does
// the command itself fail.
asio::awaitable<Result<std::string>> drops_of_links(std::shared_ptr<Job> drops, const Args& args,
                                                    HostContext& context) {
  const auto& links = args.strings("urls");
  if (links.empty()) co_return fail(ErrorCode::InvalidArgument, "No URLs provided");
  auto engine = co_await engine_program();
  if (!engine) co_return engine.failure();
  const std::string stamp = stamp_now();
  auto job = make_work_folder(job_parent(), "mode_b_" + stamp);
  if (!job) co_return fail("Failed to create temp dir: {}", job.error());
  drops->add_made_folder(*job);
  const fs::path folder = prepared_download_folder();

  TrackNames names;
  std::vector<TrackReport> reports;
  // The list is filled completely before the tasks are built, because each task keeps a reference
  // to its element and a later push_back could move the elements.
  for (const auto& link : links) reports.push_back(TrackReport{link});
  std::vector<asio::awaitable<std::optional<ProducedTrack>>> tasks;
  for (std::size_t i = 0; i < links.size(); ++i) {
    // The track jobs are started here in list order, while the coroutines do nothing until run_all
    // spawns them.
    auto track_job = Job::start(*context.work, {"track", links[i], links[i], drops});
    tasks.push_back(link_job(links[i], *job, i, names, std::move(track_job), reports[i]));
  }
  auto produced = co_await run_all(context.executor, std::move(tasks));

  std::vector<ArchiveItem> items;
  for (const auto& track : produced) {
    if (!track) continue;
    for (const auto& file : track->files) {
      std::string name = file.filename().string();
      // Each track gets a folder in the archive, so a track named "Song" is stored as
      // "Song/Song_Full.mp3" and so on.
      if (is_valid_text(name)) items.push_back(ArchiveItem{file, track->track_name + "/" + name});
    }
  }
  // Asked before the empty check, so a cancel that left no files is not told as a failure of the
  // processes. Tracks already finished are dropped with the work folder.
  if (drops->cancelled()) {
    remove_folder_quietly(*job);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }
  if (items.empty()) {
    remove_folder_quietly(*job);
    // Sent although nothing was made, so that the page learns why each link failed; the returned
    // text is only a summary.
    emit_drop_result(context, *drops, std::nullopt, true, reports);
    co_return fail("All download and peak-slicing processes failed.");
  }
  drops->set_stage(JobStage::Packing);
  // Two runs in the same second must not write over each other's archive: the later one is numbered.
  const auto archive = reserve_free_name(folder, [&](unsigned n) {
    // The first try, n = 0, has no number; if that name is taken, the next ends in "_1.zip".
    return "Vantorix_Bulk_" + stamp + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".zip";
  });
  auto zipped =
      co_await on_packing_thread(drops->work().packing(), [&] { return write_cut_archive(archive.path, items); });
  if (zipped) emit_drop_result(context, *drops, archive.path, true, reports);
  remove_folder_quietly(*job);
  if (!zipped) {
    // Without an archive the reserved name is given up again, so that no empty file stays in the
    // download folder.
    release_if_empty(archive);
    co_return zipped.failure();
  }
  keep_reserved_name(archive);
  co_return path_to_string(archive.path);
}

// The track is sliced directly into its final folder, so there is no packing step, and a failure
// or cancel must remove that folder to leave no partial package.
asio::awaitable<Result<std::string>> drops_of_file(std::shared_ptr<Job> drops, const Args& args, HostContext& context) {
  const fs::path input(args.string("localPath"));
  // Checked before the output folder is made, so a wrong path leaves no empty folder.
  if (!is_regular_file_at(input)) co_return fail(ErrorCode::NotFound, "Input file does not exist");
  const std::string name = local_track_name(input);
  auto out = create_unique_folder(prepared_download_folder(), "ZarizOredev_Single_" + name + "_" + stamp_now());
  if (!out) co_return fail("Failed to create output folder: {}", out.error());
  std::vector<TrackReport> reports{TrackReport{args.string("localPath")}};
  auto track_job = Job::start(*context.work, {"track", input.filename().string(), args.string("localPath"), drops});
  auto slot = co_await track_job->wait_for_slot();
  if (!slot) {
    (void)track_job->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
    remove_folder_quietly(*out);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }
  auto files = co_await slice_track_drops(input, name, *out, track_job);
  if (!files) {
    remove_folder_quietly(*out);
    reports[0].failure = track_job->finish(Status(files.failure())).failure();
    emit_drop_result(context, *drops, std::nullopt, false, reports);
    co_return files.failure();
  }
  (void)track_job->finish(Status(Done{}), *out);
  reports[0].produced = ProducedTrack{name, std::move(*files)};
  // With archive false the clips are not moved: the event gives their paths inside the output
  // folder.
  emit_drop_result(context, *drops, *out, false, reports);
  co_return path_to_string(*out);
}

asio::awaitable<Result<std::string>> drops_of_files(std::shared_ptr<Job> drops, const Args& args,
                                                    HostContext& context) {
  const auto& paths = args.strings("localPaths");
  if (paths.empty()) co_return fail(ErrorCode::InvalidArgument, "No local files selected");
  // When none of the paths is a file, the failure names them (each once) instead of blaming the slicing.
  std::vector<std::string> missing;
  // The first path that is a regular file clears the list and ends the loop, so a non-empty list
  // afterwards means that none is. If "a", "a" and "b" are all missing, the text names "a, b".
  for (const auto& path : paths) {
    if (is_regular_file_at(path)) {
      missing.clear();
      break;
    }
    if (std::find(missing.begin(), missing.end(), path) == missing.end()) missing.push_back(path);
  }
  if (!missing.empty()) {
    std::string named = missing.front();
    for (std::size_t i = 1; i < missing.size(); ++i) named += ", " + missing[i];
    co_return fail(ErrorCode::NotFound, "File not found: {}", quoted_input(named));
  }
  auto batch = create_unique_folder(prepared_download_folder(), "ZarizOredev_Batch_" + stamp_now());
  if (!batch) co_return fail("Failed to create output folder: {}", batch.error());

  // Names are handed out in list order; a path that is not a regular file fails silently and takes no name
  // (its report says it was not found).
  TrackNames names;
  std::vector<TrackReport> reports;
  for (const auto& path : paths) reports.push_back(TrackReport{path});
  std::vector<asio::awaitable<std::optional<bool>>> tasks;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (!is_regular_file_at(path)) {
      // Such a path gets no track job, so its report is filled in here directly.
      reports[i].failure = fail(ErrorCode::NotFound, "File not found: {}", quoted_input(path));
      tasks.push_back([]() -> asio::awaitable<std::optional<bool>> { co_return std::nullopt; }());
      continue;
    }
    auto track_job = Job::start(*context.work, {"track", fs::path(path).filename().string(), path, drops});
    tasks.push_back(local_job(fs::path(path), names.claim(local_track_name(fs::path(path))), *batch,
                              std::move(track_job), reports[i]));
  }
  auto outcomes = co_await run_all(context.executor, std::move(tasks));
  std::size_t succeeded = 0;
  // Missing paths, failed slicings and cancelled tracks all give an empty outcome. Of three paths
  // with one missing and one failed, succeeded is 1 and the batch folder is kept.
  for (const auto& outcome : outcomes) succeeded += outcome.has_value() ? 1 : 0;
  if (succeeded == 0) {
    remove_folder_quietly(*batch);
    // Tested after the folder is removed, so a cancelled batch without tracks leaves nothing and
    // is told as cancelled, not as failed slicing.
    if (drops->cancelled()) co_return fail(ErrorCode::Cancelled, "Cancelled");
    emit_drop_result(context, *drops, std::nullopt, false, reports);
    co_return fail("All local audio slicing processes failed.");
  }
  emit_drop_result(context, *drops, *batch, false, reports);
  co_return path_to_string(*batch);
}

// The drop jobs answer with the produced archive's or folder's name; their final event holds the whole path.
Result<JobOutcome> answer(Result<std::string> outcome) {
  if (!outcome) return outcome.failure();
  fs::path produced(*outcome);
  return JobOutcome{path_to_string(produced.filename()), produced};
}

}  // namespace

// args and context travel on by reference through the awaited coroutine, so the caller must keep
// them alive until the command has ended; the same holds for the three commands below.
asio::awaitable<Result<JobOutcome>> smart_cutter_mode_a(const Args& args, HostContext& context,
                                                        const std::shared_ptr<Job>& drops) {
  co_return answer(co_await drops_of_link(drops, args, context));
}

asio::awaitable<Result<JobOutcome>> smart_cutter_mode_b(const Args& args, HostContext& context,
                                                        const std::shared_ptr<Job>& drops) {
  co_return answer(co_await drops_of_links(drops, args, context));
}

asio::awaitable<Result<JobOutcome>> smart_cutter_mode_a_local(const Args& args, HostContext& context,
                                                              const std::shared_ptr<Job>& drops) {
  co_return answer(co_await drops_of_file(drops, args, context));
}

asio::awaitable<Result<JobOutcome>> smart_cutter_mode_b_local(const Args& args, HostContext& context,
                                                              const std::shared_ptr<Job>& drops) {
  co_return answer(co_await drops_of_files(drops, args, context));
}

}  // namespace plenatrix
