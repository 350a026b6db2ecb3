// The one builder of yt-dlp runs: each use's argument list, the options every run takes, the environment and
// the job's cancel scope, turned into the request the tool runner takes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_scope.h"
#include "core/quality_choice.h"
#include "core/tool_runner.h"

namespace plenatrix {

// One yt-dlp run. Its arguments, in this order:
//   1. `options`, the use's own options that precede the link;
//   2. the options every run takes, each only when set: the browser's cookies, then the rate limit, the
//      subtitles and the quality's sort order (hooks for later choices; range mode's height sets the last);
//   3. "--" when `separator` is set, so that whatever the link holds, yt-dlp reads it as the link;
//   4. the link;
//   5. `options_after_link`, the use's options that its list places after the link (yt-dlp reads options in
//      any position; these lists keep the order they have always had).
struct YtdlpCommand {
  std::string program;  // engine_program(): the tool folder's yt-dlp or a new enough system one
  std::vector<std::string> options;
  bool separator = false;
  std::string link;
  std::vector<std::string> options_after_link;

  // "--cookies-from-browser" and the choice ("firefox", "chrome:Profile 1"). The uses below set it from the
  // user's stored choice (cookies_browser()).
  std::optional<std::string> cookies_from_browser;
  // "--limit-rate" and the rate in yt-dlp's notation ("500K", "4.2M"). The uses below set it from the user's
  // stored speed limit (speed_limit()).
  std::optional<std::string> rate_limit;
  // "--write-subs", "--sub-langs" and the languages in yt-dlp's notation ("en.*,de").
  std::optional<std::string> subtitle_languages;
  // "--format-sort" and the sort order in yt-dlp's notation ("res:720").
  std::optional<std::string> quality_sort;

  // The work the run belongs to (Job::scope()): cancelling it refuses the start or ends the run.
  std::shared_ptr<const CancelScope> scope = nullptr;
  // Each line of output as it arrives (follow_ytdlp()), for progress.
  std::function<void(std::string_view line)> on_line = nullptr;

  std::vector<std::string> arguments() const;

  // The tool runner's request: the program, arguments(), every yt-dlp child's environment (ytdlp_env()),
  // the scope and the line follower.
  ToolRequest request() const;
};

// The uses. Each fills in its options around the link, the stored cookies choice and speed limit; the caller adds the
// scope and the line follower where the run has them.

// get_direct_media_url: the address of the link's stream.
YtdlpCommand direct_url_command(std::string program, std::string link);

// prepare_web_stream: the link fetched into `prepared_file` as MP4, with aria2c as the downloader when
// `use_aria2c`; "--" before the link.
YtdlpCommand web_stream_command(std::string program, std::string prepared_file, std::string tool_folder,
                                bool use_aria2c, std::string link);

// Range mode: the stream addresses for the "-f" `selector` (range_stream_selector()).
YtdlpCommand stream_addresses_command(std::string program, std::string selector, std::string link);

// Range mode: the media title that names a kept output.
YtdlpCommand title_command(std::string program, std::string link);

// Download mode: the download into `output_folder` through `work_folder`, named after `output_template`,
// with the format's additions (single_download_format_args()); the produced path and the progress lines
// are printed on standard output.
YtdlpCommand single_download_command(std::string program, std::string link, std::string tool_folder,
                                     std::string output_folder, std::string work_folder, std::string output_template,
                                     std::vector<std::string> format_additions);

// The cutter: the title of a track's link, one item only.
YtdlpCommand track_title_command(std::string program, std::string link);

// The cutter: a track's link downloaded as MP3 to `output_template`, converted by the ffmpeg in
// `ffmpeg_folder` (empty: yt-dlp's own search).
YtdlpCommand track_download_command(std::string program, std::string link, std::string ffmpeg_folder,
                                    std::string output_template);

// get_media_info: what the link is, as one JSON document on standard output ("-J"); a playlist's entries are
// listed from the playlist page alone ("--flat-playlist"), one run for any number of entries.
YtdlpCommand media_info_command(std::string program, std::string link);

// A batch entry: the download into `job_folder` with the format's additions (batch_format_args()).
YtdlpCommand batch_download_command(std::string program, std::string link, std::string tool_folder,
                                    std::string job_folder, std::vector<std::string> format_additions);

// A playlist's entry, downloaded from its own link (one item: "--no-playlist") into `output_folder` through
// `work_folder` (the same folder for a batch's entry), named `output_name` ("01 - Title", a name that
// check_file_name passes; "%" is taken literally) with the extension yt-dlp gives, with the format's additions;
// the produced path (the last line) and the progress lines are printed on standard output. Every option comes
// before the link, "--" just before it.
YtdlpCommand playlist_entry_command(std::string program, std::string link, std::string tool_folder,
                                    std::string output_folder, std::string work_folder, std::string output_name,
                                    std::vector<std::string> format_additions);

// What a download's quality choice (core/quality_choice.h) makes of its format additions.

// The download that takes the additions: download mode's (single_download_command) or an entry of many, a
// batch's or a playlist's (batch_download_command).
enum class DownloadUse { Single, Entry };

// The format additions of `use` for `format` and `quality`. Without a choice exactly the format's own:
// single_download_format_args(format, is_temp) (nullopt for a format download mode does not offer) or
// batch_format_args(format). With one (already checked by parse_quality against the format):
//   height N: the tallest video no higher than N lines ("[height<=?N]": a format whose height the site does
//     not tell counts as fitting) with the best audio; among formats of that height H.264 and M4A first for
//     MP4 ("-S res,vcodec:h264,acodec:m4a"; recoded into MP4 where the format's own list recodes), WebM's
//     own selectors limited for WebM, MP4 containers first for an entry's other formats;
//   audioBitrate K: the audio extracted and encoded at K kbit/s ("--audio-quality KK" and the "bitrate"
//     encoder as the extractor's arguments, so that an AAC source is encoded too, not copied);
//   formatId: "-f" that id instead of the selectors; the audio extracted for an audio format, an MP4 or WebM
//     recoded into its container where the format's list recodes or the id is of another container;
//   editor: H.264 and AAC preferred, else the best streams merged into MKV; the caller then makes the
//     produced file editor-friendly (finish_for_quality in core/editor_friendly.h).
std::optional<std::vector<std::string>> download_format_additions(DownloadUse use, std::string_view format,
                                                                  bool is_temp,
                                                                  const std::optional<QualityChoice>& quality);

// Range mode's stream addresses for `format` and `quality`: without a choice exactly
// stream_addresses_command(program, range_stream_selector(format), link); a height (video formats) selects as
// above, its sort order in the quality_sort hook; a format id is the selector itself; a bitrate or the editor
// keep the format's selector (range mode encodes the bitrate; the editor's conversion follows the fetch).
YtdlpCommand range_streams_command(std::string program, std::string_view format,
                                   const std::optional<QualityChoice>& quality, std::string link);

}  // namespace plenatrix
