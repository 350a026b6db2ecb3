// The many-range export: one ffmpeg run per cut into a work folder of its own, then one ZIP archive of the pieces.
#include <filesystem>

#include "core/file_io.h"
#include "core/file_names.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/packing_thread.h"
#include "core/text.h"
#include "core/work_area.h"
#include "core/work_registry.h"
#include "smart_cutter/clipboard_offer.h"
#include "smart_cutter/commands.h"
#include "smart_cutter/cut_archive.h"
#include "smart_cutter/slice_options.h"
#include "smart_cutter/slice_pieces.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Cuts the listed ranges of one input into pieces in a temporary work folder, then zips them under
// a name reserved in the download folder. The arguments are checked before anything is created,
// and the job waits for a slot before cutting. The work folder is removed on each way out after it
// is made, while the archive is kept and offered on the clipboard only if packing succeeded.
boost::asio::awaitable<Result<std::string>> slice_many(std::shared_ptr<Job> job, const Args& args,
                                                       HostContext& context) {
  const std::string& input = args.string("inputPath");
  const auto& cuts = args.cuts("cuts");
  const std::string& media_type = args.string("mediaType");
  if (auto checked = check_cut_list(cuts); !checked) co_return checked.failure();
  if (auto names = check_custom_names(args.optional_string("customName"), args.optional_string("customFormat")); !names)
    co_return names.failure();
  if (auto present = check_cut_input(input); !present) co_return present.failure();

  const fs::path folder = prepared_download_folder();
  const std::string base = slice_base_name(args.optional_string("customName"), fs::path(input));
  const std::string ext = slice_extension(args.optional_string("customFormat"), media_type);
  const std::string stamp = local_timestamp("%Y%m%d_%H%M%S");

  // The stamp has one-second resolution; the folder gets a counter when a call of the same second has it.
  auto work = make_work_folder(private_temp_folder(kBulkSliceWorkName), "bulk_" + stamp);
  if (!work) co_return fail("Failed to create temp directory: {}", work.error());
  // Ties the folder to the job before the first wait, so the job knows of it while this coroutine
  // is suspended.
  job->add_made_folder(*work);

  auto slot = co_await job->wait_for_slot();
  if (!slot) {
    remove_folder_quietly(*work);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }
  job->set_stage(JobStage::Cutting);
  // Named first: a temporary in the awaited call's expression would be destroyed twice by GCC 12.
  PieceCut cut{input, media_type, base, ext, *work, ""};
  auto items = co_await cut_pieces(job, std::move(cut), cuts);
  if (!items) {
    remove_folder_quietly(*work);
    co_return items.failure();
  }

  // The archive's name is reserved only after the cutting, so a failed or cancelled cut leaves
  // nothing in the download folder. For base "talk" the name starts with "talk_cuts_", and a taken
  // name gets "_1" before ".zip".
  const std::string first = base + "_cuts_" + stamp;
  ChosenName archive = reserve_free_name(
      folder, [&](unsigned n) { return n == 0 ? first + ".zip" : first + "_" + std::to_string(n) + ".zip"; });
  job->set_stage(JobStage::Packing);
  job->add_partial_file(archive.path);
  auto zipped =
      co_await on_packing_thread(job->work().packing(), [&] { return write_cut_archive(archive.path, *items); });
  // The pieces are no longer needed, whether the packing worked or not; removing them earlier
  // would take them from under the packing thread.
  remove_folder_quietly(*work);
  if (!zipped) {
    release_if_empty(archive);
    co_return fail("Zipping segments failed: {}", zipped.error());
  }
  keep_reserved_name(archive);
  offer_on_clipboard(context, {archive.path});
  co_return path_to_string(archive.path);
}

}  // namespace

boost::asio::awaitable<Result<JobOutcome>> slice_media_bulk(const Args& args, HostContext& context,
                                                            const std::shared_ptr<Job>& job) {
  auto produced = co_await slice_many(job, args, context);
  if (!produced) co_return produced.failure();
  co_return JobOutcome{*produced, fs::path(*produced)};
}

}  // namespace plenatrix
