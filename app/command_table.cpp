// The one table of commands the page can invoke: names, argument keys and types, and how each runs; a
// command that runs a job names the job's kind, where its title and source come from and whether it is kept
// in "Recent" (the cutter's waveform is not).
// A command that is not in this table is answered "Command {} not found".
#include "app/command_table.h"

#include "app/app_commands.h"
#include "batch_convert/commands.h"
#include "options/commands.h"
#include "options/engine_status.h"
#include "services/commands.h"
#include "single_convert/commands.h"
#include "smart_cutter/commands.h"

namespace plenatrix {

// Ties each command name the page sends to the argument list that checks it and the function that
// answers it. dispatch() scans the rows for the name, has decode_args() check the JSON against the
// row's argument list, and then branches on the wrapper held in the row. A UiCommand is called
// directly and replies before dispatch() returns, a TaskCommand is awaited in a spawned coroutine,
// and a JobCommand goes through run_job(), which adds the start, the pauses and the final event.
// resume_kept_job() searches the same rows by the command name stored in a queue record, so names
// and argument keys must also fit records written by an earlier run.
const std::vector<CommandSpec>& command_table() {
  using enum ArgType;
  // Names must stay unique: dispatch() takes the first match but resume_kept_job() the last, so a
  // duplicate could resume a job with another function. Renaming a job's row, or changing its
  // arguments so that stored ones no longer decode, makes resume_kept_job() drop its kept records.
  // In a job row, the text after the function names the argument that gives the title, and the
  // flag cuts it to a file name: slice_media with inputPath "/a/clip.mp4" gets the title
  // "clip.mp4" and the whole path as source. If that argument is missing or empty, the fixed title
  // stands, as "Batch" does without an archiveName.
  static const std::vector<CommandSpec> table = {
      {"get_stream_port", {}, TaskCommand{get_stream_port}},
      {"check_file_exists", {{"customName", String}, {"customFormat", String}}, TaskCommand{check_file_exists}},
      {"restart_app", {}, UiCommand{restart_app}},
      {"show_file_in_folder", {{"path", String}}, TaskCommand{show_file_in_folder}},
      {"open_file", {{"path", String}}, TaskCommand{open_file}},
      {"select_directory", {}, TaskCommand{select_directory}},
      {"get_config_download_dir", {}, TaskCommand{get_config_download_dir}},
      {"set_custom_download_dir", {{"path", OptionalString}}, TaskCommand{set_custom_download_dir}},
      {"open_chrome_extension_folder", {}, TaskCommand{open_chrome_extension_folder}},
      {"perform_self_update", {{"downloadUrl", String}}, TaskCommand{perform_self_update}},
      {"update_ytdlp_binary", {}, TaskCommand{update_ytdlp_binary}},
      {"get_engine_status", {}, TaskCommand{get_engine_status}},
      {"get_cookies_browser", {}, TaskCommand{get_cookies_browser}},
      {"set_cookies_browser", {{"value", OptionalString}}, TaskCommand{set_cookies_browser}},
      {"get_cookie_browsers_found", {}, TaskCommand{get_cookie_browsers_found}},
      {"get_ytdlp_channel", {}, TaskCommand{get_ytdlp_channel}},
      {"set_ytdlp_channel", {{"value", String}}, TaskCommand{set_ytdlp_channel}},
      {"get_speed_limit", {}, TaskCommand{get_speed_limit}},
      {"set_speed_limit", {{"value", OptionalString}}, TaskCommand{set_speed_limit}},
      {"get_settings_notices", {}, TaskCommand{get_settings_notices}},
      {"get_direct_media_url", {{"url", String}}, TaskCommand{get_direct_media_url}},
      {"prepare_web_stream", {{"url", String}}, TaskCommand{prepare_web_stream}},
      {"download_media_stream",
       {{"url", String},
        {"format", String},
        {"isTemp", Boolean},
        {"rangeStart", OptionalString},
        {"rangeEnd", OptionalString},
        {"jobId", OptionalString},
        {"cookiesFromBrowser", OptionalString}},
       JobCommand{.run = download_media_stream, .describe = describe_media_stream}},
      {"download_multiple_media_async",
       {{"urls", StringList},
        {"format", String},
        {"archiveName", OptionalString},
        {"jobId", OptionalString},
        {"cookiesFromBrowser", OptionalString}},
       JobCommand{"batch", download_multiple_media_async, "archiveName", false, "Batch"}},
      {"cancel_all_downloads", {}, TaskCommand{cancel_all_downloads}},
      {"cancel_job", {{"id", String}}, TaskCommand{cancel_job}},
      {"get_jobs", {}, TaskCommand{get_jobs}},
      {"pause_job", {{"id", String}}, TaskCommand{pause_job}},
      {"resume_job", {{"id", String}}, TaskCommand{resume_job}},
      {"retry_job", {{"id", String}, {"cookiesFromBrowser", OptionalString}}, TaskCommand{retry_job}},
      {"delete_temp_file", {{"path", String}}, UiCommand{delete_temp_file}},
      {"smart_cutter_mode_a",
       {{"url", String}, {"jobId", OptionalString}},
       JobCommand{"drops", smart_cutter_mode_a, "url", false, {}, "url"}},
      {"smart_cutter_mode_b",
       {{"urls", StringList}, {"jobId", OptionalString}},
       JobCommand{"drops", smart_cutter_mode_b, {}, false, "Drops"}},
      {"select_local_file", {}, TaskCommand{select_local_file}},
      {"select_multiple_local_files", {}, TaskCommand{select_multiple_local_files}},
      {"smart_cutter_mode_a_local",
       {{"localPath", String}, {"jobId", OptionalString}},
       JobCommand{"drops", smart_cutter_mode_a_local, "localPath", true, {}, "localPath"}},
      {"smart_cutter_mode_b_local",
       {{"localPaths", StringList}, {"jobId", OptionalString}},
       JobCommand{"drops", smart_cutter_mode_b_local, {}, false, "Drops"}},
      {"get_media_waveform",
       {{"path", String}, {"jobId", OptionalString}},
       JobCommand{"waveform", get_media_waveform, "path", true, {}, "path", /*in_history=*/false}},
      {"slice_media",
       {{"inputPath", String},
        {"startTime", Number},
        {"duration", Number},
        {"mediaType", String},
        {"volumeScale", OptionalNumber},
        {"customName", OptionalString},
        {"customFormat", OptionalString},
        {"jobId", OptionalString}},
       JobCommand{"export", slice_media, "inputPath", true, {}, "inputPath"}},
      {"slice_media_bulk",
       {{"inputPath", String},
        {"cuts", CutList},
        {"mediaType", String},
        {"customName", OptionalString},
        {"customFormat", OptionalString},
        {"jobId", OptionalString}},
       JobCommand{"mass-cut", slice_media_bulk, "inputPath", true, {}, "inputPath"}},
      {"slice_media_bulk_files",
       {{"inputPaths", StringList},
        {"cuts", CutList},
        {"mediaType", String},
        {"customName", OptionalString},
        {"customFormat", OptionalString},
        {"jobId", OptionalString}},
       JobCommand{"mass-cut", slice_media_bulk_files, "customName", false, "Cuts"}},
      {"get_history", {}, TaskCommand{get_history}},
      {"remove_history_entry", {{"id", String}}, TaskCommand{remove_history_entry}},
      {"clear_history", {}, TaskCommand{clear_history}},
      {"set_page_language", {{"language", String}}, UiCommand{set_page_language}},
  };
  // The result must stay a reference to the static vector. Both lookups keep a pointer to a row
  // after their loop ends, and the coroutines they spawn still use it after dispatch() or
  // resume_kept_job() has returned, for a paused job perhaps much later. A vector returned by
  // value would be destroyed after the loop and leave those pointers dangling. The vector is built
  // once, on the first call, and the language makes that safe when several threads call at the
  // same time; being const, it is only read afterwards, so the lookups need no lock.
  return table;
}

}  // namespace plenatrix
