// The many-file export: one cut list applied to several files, each file's pieces in a folder of its own
// within one ZIP archive; a file that cannot be cut is told in the reply while the others are packed.
#include <filesystem>
#include <optional>

#include "core/desktop_shell.h"
#include "core/failure_reasons.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/packing_thread.h"
#include "core/text.h"
#include "core/work_area.h"
#include "core/work_registry.h"
#include "smart_cutter/clipboard_offer.h"
#include "smart_cutter/commands.h"
#include "smart_cutter/cut_archive.h"
#include "smart_cutter/failed_input.h"
#include "smart_cutter/run_all.h"
#include "smart_cutter/slice_options.h"
#include "smart_cutter/slice_pieces.h"
#include "smart_cutter/track_download.h"

namespace plenatrix {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

using Pieces = Result<std::vector<ArchiveItem>>;

// One file in its own job under the export's: a tool slot of the host's four, then its pieces into
// "<work>/<folder>", entered in the archive under "<folder>/".
asio::awaitable<std::optional<Pieces>> cut_one_file(std::shared_ptr<Job> file_job, PieceCut cut,
                                                    std::vector<BulkCutRange> cuts) {
  // The slot is held until the job has finished, so that at most four files are ever being cut.
  auto slot = co_await file_job->wait_for_slot();
  Pieces outcome = fail(ErrorCode::Cancelled, "Cancelled");
  if (slot) {
    file_job->set_stage(JobStage::Cutting);
    if (auto present = check_cut_input(cut.input); !present) {
      outcome = present.failure();
    } else if (auto made = create_unique_folder(cut.folder.parent_path(), cut.folder.filename().string()); !made) {
      outcome = fail("Failed to create temp directory: {}", made.error());
    } else {
      cut.folder = *made;
      outcome = co_await cut_pieces(file_job, std::move(cut), std::move(cuts));
    }
  }
  if (outcome) {
    (void)file_job->finish(Status(Done{}));
  } else {
    (void)file_job->finish(Status(outcome.failure()));
  }
  co_return outcome;
}

asio::awaitable<Result<nlohmann::json>> slice_files(std::shared_ptr<Job> job, const Args& args, HostContext& context) {
  const auto& inputs = args.strings("inputPaths");
  const auto& cuts = args.cuts("cuts");
  const std::string& media_type = args.string("mediaType");
  if (inputs.empty()) co_return fail(ErrorCode::InvalidArgument, "No local files selected");
  if (auto checked = check_cut_list(cuts); !checked) co_return checked.failure();
  if (auto names = check_custom_names(args.optional_string("customName"), args.optional_string("customFormat")); !names)
    co_return names.failure();

  const fs::path folder = prepared_download_folder();
  const std::string ext = slice_extension(args.optional_string("customFormat"), media_type);
  const std::string stamp = local_timestamp("%Y%m%d_%H%M%S");
  auto work = make_work_folder(private_temp_folder(kBulkSliceWorkName), "files_" + stamp);
  if (!work) co_return fail("Failed to create temp directory: {}", work.error());
  job->add_made_folder(*work);
  job->set_stage(JobStage::Cutting);

  // Folder names are handed out in list order: a name already given gets a counter ("talk", "talk_1").
  TrackNames names;
  std::vector<asio::awaitable<std::optional<Pieces>>> tasks;
  for (const auto& input : inputs) {
    const std::string name = names.claim(local_track_name(fs::path(input)));
    auto file_job = Job::start(*context.work, {"mass-cut-entry", fs::path(input).filename().string(), input, job});
    PieceCut cut{input, media_type, name, ext, *work / name, name + "/"};
    tasks.push_back(cut_one_file(std::move(file_job), std::move(cut), cuts));
  }
  auto outcomes = co_await run_all(context.executor, std::move(tasks));
  if (job->cancelled()) {
    remove_folder_quietly(*work);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }

  std::vector<ArchiveItem> items;
  nlohmann::json failed = nlohmann::json::array();
  std::string failures;  // "<input>: <error>" of every file not cut, for the failure when none was
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Pieces outcome = outcomes[i] ? std::move(*outcomes[i]) : Pieces(fail("the job ended abnormally"));
    if (outcome) {
      items.insert(items.end(), outcome->begin(), outcome->end());
      continue;
    }
    failed.push_back(failed_input(inputs[i], outcome.failure()));
    failures += (failures.empty() ? "" : "; ") + inputs[i] + ": " + outcome.error();
  }
  if (items.empty()) {
    remove_folder_quietly(*work);
    co_return fail("No file could be cut: {}", failures);
  }

  const auto custom_name = args.optional_string("customName");
  const std::string first = (custom_name ? trim(*custom_name) + "_cuts_" : std::string("cuts_")) + stamp;
  ChosenName archive = reserve_free_name(
      folder, [&](unsigned n) { return n == 0 ? first + ".zip" : first + "_" + std::to_string(n) + ".zip"; });
  job->set_stage(JobStage::Packing);
  job->add_partial_file(archive.path);
  auto zipped =
      co_await on_packing_thread(job->work().packing(), [&] { return write_cut_archive(archive.path, items); });
  remove_folder_quietly(*work);
  if (!zipped) {
    release_if_empty(archive);
    co_return fail("Zipping segments failed: {}", zipped.error());
  }
  keep_reserved_name(archive);
  offer_on_clipboard(context, {archive.path});
  co_return nlohmann::json{{"archive", path_to_string(archive.path)}, {"total", inputs.size()}, {"failed", failed}};
}

}  // namespace

asio::awaitable<Result<JobOutcome>> slice_media_bulk_files(const Args& args, HostContext& context,
                                                           const std::shared_ptr<Job>& job) {
  auto reply = co_await slice_files(job, args, context);
  if (!reply) co_return reply.failure();
  fs::path archive = (*reply)["archive"].get<std::string>();
  co_return JobOutcome{std::move(*reply), std::move(archive)};
}

}  // namespace plenatrix
