// The yt-dlp argument lists of every use, the options every run takes, and the request made from them.
#include "core/ytdlp_command.h"

#include "core/engine.h"
#include "core/media_formats.h"

namespace plenatrix {

namespace {

// A command of `program` for `link` with the user's cookies choice and speed limit.
YtdlpCommand command_for(std::string program, std::string link) {
  // Both stored choices are read when the command is built, so a later change by the user does not
  // reach a command already made. Fields not set here keep their defaults, and each builder below
  // adds just what its use needs.
  YtdlpCommand command;
  command.program = std::move(program);
  command.link = std::move(link);
  command.cookies_from_browser = cookies_browser();
  command.rate_limit = speed_limit();
  return command;
}

// Name and value become two separate arguments, so a value with spaces, such as a browser
// profile's name, stays in one piece. An unset value leaves out the name as well, since a lone
// name would swallow the argument after it.
void add_option(std::vector<std::string>& args, const char* name, const std::optional<std::string>& value) {
  if (!value) return;
  args.push_back(name);
  args.push_back(*value);
}

// A height limit ("[height<=?N]": a format whose height the site does not tell counts as fitting). The height
// comes first: the tallest video no higher than N, and among those of that height H.264 (and M4A audio) as the
// format's own selectors prefer them, so a height only H.264's list lacks is still given.
std::string height_filter(int lines) { return "[height<=?" + std::to_string(lines) + "]"; }
// yt-dlp tries the parts between slashes from left to right: video with M4A audio, video with
// other audio, then one stream holding both. The filter is repeated because it binds only to the
// stream it follows. For 720 the last part reads "b[height<=?720]".
std::string tallest_selector(const std::string& h) { return "bv*" + h + "+ba[ext=m4a]/bv*" + h + "+ba/b" + h; }
// Resolution stands before the codec, so VP9 at 1080 lines wins over H.264 at 720, and H.264 wins
// only between equal heights.
constexpr const char* kTallestH264Sort = "res,vcodec:h264,acodec:m4a";
constexpr const char* kTallestMp4Sort = "res,ext:mp4:m4a";
// Both alternatives stay within WebM, which is why the height case below adds no recoding step for
// this format.
std::string webm_selector(const std::string& h) { return "bv*[ext=webm]" + h + "+ba[ext=webm]/b[ext=webm]" + h; }
// H.264 with AAC where the site has them (merged, or one stream holding both), else the best of any codecs.
constexpr const char* kEditorSelector = "bv*[vcodec^=avc]+ba[acodec^=mp4a]/b[vcodec^=avc][acodec^=mp4a] / bv*+ba/b";
// The codec stands before resolution here, the reverse of the height sorts: H.264 at 720 lines
// wins over VP9 at 1080.
constexpr const char* kMp4Sort = "vcodec:h264,res,acodec:m4a";

// These names go to yt-dlp's "--audio-format" unchanged, so a name added here must be one that
// option accepts.
bool extracted_audio(std::string_view format) { return format == "mp3" || format == "m4a" || format == "wav"; }

// The text of a list of ffmpeg options as one of yt-dlp's post-processor argument strings.
std::string joined(const std::vector<std::string>& words) {
  // The words are joined by single spaces without quoting, and yt-dlp splits the text again at
  // spaces, so no word may hold a space itself. An empty list gives an empty text.
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// A download that yt-dlp saves itself into `output_folder` (through `work_folder`) under `output_template`: where
// ffmpeg is, the two folders, the name, one item only, eight fragments at once, ffmpeg's `postprocessor` arguments,
// no certificate check and no modification time from the site.
std::vector<std::string> saved_download_options(std::string tool_folder, const std::string& output_folder,
                                                const std::string& work_folder, std::string output_template,
                                                const char* postprocessor) {
  // yt-dlp builds the file under "temp:" and moves it to "home:" when it is finished. That is why
  // callers that need the path print it at the "after_move" stage.
  return {"--ffmpeg-location", std::move(tool_folder),   "--paths",   "home:" + output_folder,
          "--paths",           "temp:" + work_folder,    "--output",  std::move(output_template),
          "--no-playlist",     "--concurrent-fragments", "8",         "--postprocessor-args",
          postprocessor,       "--no-check-certificate", "--no-mtime"};
}

}  // namespace

// Without a choice the result is the format's own list; with one, the kind of choice decides the
// whole list. An empty optional means that no list exists for the request, which differs from a
// list without entries.
std::optional<std::vector<std::string>> download_format_additions(DownloadUse use, std::string_view format,
                                                                  bool is_temp,
                                                                  const std::optional<QualityChoice>& quality) {
  using Kind = QualityChoice::Kind;
  const bool single = use == DownloadUse::Single;
  if (!quality) {
    if (single) return single_download_format_args(format, is_temp);
    return batch_format_args(format);
  }
  // Download mode offers only the table's formats; an entry takes any other as a video format.
  if (single && !single_download_format_args(format, is_temp)) return std::nullopt;
  // Where the format's own list recodes into MP4: a kept single download, and every entry.
  const bool recode_mp4 = !single || !is_temp;
  // The lists below hold strings, and a string_view does not convert to one by itself, so the name
  // is copied once here.
  const std::string name(format);
  switch (quality->kind) {
    case Kind::Height: {
      const std::string h = height_filter(quality->number);
      if (format == "mp4") {
        std::vector<std::string> args{"-S", kTallestH264Sort, "-f", tallest_selector(h)};
        // The tallest video may come in codecs or a container other than MP4's usual ones, hence
        // the recoding. yt-dlp skips this step for a file that is already MP4.
        if (recode_mp4) args.insert(args.end(), {"--recode-video", "mp4"});
        return args;
      }
      if (format == "webm") return std::vector<std::string>{"-f", webm_selector(h)};
      // Every format but MP4 and WebM ends here. Nothing is recoded, so the sort order alone
      // steers the result towards MP4.
      return std::vector<std::string>{"-S", kTallestMp4Sort, "-f", tallest_selector(h)};
    }
    case Kind::AudioBitrate: {
      // The same number feeds both settings: 192 gives "--audio-quality 192K" and the encoder
      // arguments for 192. The "ExtractAudio:" prefix is a different key from the "ffmpeg:" one in
      // the download lists, so both sets of arguments stay in force.
      const std::string kbits = std::to_string(quality->number);
      return std::vector<std::string>{"--extract-audio",
                                      "--audio-format",
                                      name,
                                      "--audio-quality",
                                      kbits + "K",
                                      "--postprocessor-args",
                                      "ExtractAudio:" + joined(bitrate_encoder_settings(format, quality->number))};
    }
    case Kind::FormatId: {
      // The id is the whole selector, with no alternatives after a slash. If the site does not
      // offer it, yt-dlp ends with an error instead of picking another format.
      std::vector<std::string> args{"-f", quality->format_id};
      if (extracted_audio(format))
        args.insert(args.end(), {"--extract-audio", "--audio-format", name, "--audio-quality", "0"});
      else if (format == "mp4" && recode_mp4) args.insert(args.end(), {"--recode-video", "mp4"});
      else if (format == "webm") args.insert(args.end(), {"--recode-video", "webm"});
      return args;
    }
    case Kind::Editor:
      // Matroska can hold nearly any pair of codecs, so the selector's fallback to the best
      // streams can still be merged. The merge option has no effect when a single stream was
      // picked, and that file keeps its own container.
      return std::vector<std::string>{"-S", kMp4Sort, "-f", kEditorSelector, "--merge-output-format", "mkv"};
  }
  // Reached only if the kind is none of the cases above. Leaving out a default branch lets the
  // compiler warn when a new kind has no case.
  return std::nullopt;
}

YtdlpCommand range_streams_command(std::string program, std::string_view format,
                                   const std::optional<QualityChoice>& quality, std::string link) {
  using Kind = QualityChoice::Kind;
  if (quality && quality->kind == Kind::FormatId)
    return stream_addresses_command(std::move(program), quality->format_id, std::move(link));
  // A height together with an audio-only format falls through to the format's own selector,
  // because there is no video to limit.
  if (quality && quality->kind == Kind::Height && !is_audio_only_format(format)) {
    auto command =
        stream_addresses_command(std::move(program), tallest_selector(height_filter(quality->number)), std::move(link));
    // The sort order goes into the hook, so arguments() places it before the link as
    // "--format-sort". With a limit of 720 the selector sets the ceiling and this order picks
    // among what fits.
    command.quality_sort = kTallestH264Sort;
    return command;
  }
  return stream_addresses_command(std::move(program), range_stream_selector(format), std::move(link));
}

// The list is built afresh from the fields at each call and the command stays unchanged, so fields
// set after an earlier call show up in the next one.
std::vector<std::string> YtdlpCommand::arguments() const {
  std::vector<std::string> args = options;
  add_option(args, "--cookies-from-browser", cookies_from_browser);
  add_option(args, "--limit-rate", rate_limit);
  if (subtitle_languages) {
    // "--embed-subs" alone makes yt-dlp fetch the uploaded subtitles and drop their files after
    // embedding. Once automatic ones are requested too, it no longer implies the uploaded ones, so
    // "--write-subs" must be given outright. Without embedding it is needed for the files
    // themselves.
    if (!embed_subtitles || automatic_subtitles) args.push_back("--write-subs");
    args.insert(args.end(), {"--sub-langs", *subtitle_languages});
    if (automatic_subtitles) args.push_back("--write-auto-subs");
    if (embed_subtitles) args.push_back("--embed-subs");
    else if (subtitles_as_srt) args.insert(args.end(), {"--convert-subs", "srt"});
  }
  if (chapters) args.push_back("--embed-chapters");
  if (embed_metadata) {
    args.insert(args.end(), {"--embed-metadata", "--embed-thumbnail"});
    if (thumbnail_as_jpg) args.insert(args.end(), {"--convert-thumbnails", "jpg"});
    // The part before the colon is the field read, the part after it the field filled: the
    // playlist's title becomes the album that "--embed-metadata" then writes.
    if (album_from_playlist) args.insert(args.end(), {"--parse-metadata", "playlist_title:%(album)s"});
  }
  add_option(args, "--format-sort", quality_sort);
  // After "--" yt-dlp takes everything as a link, so a command with the separator must leave
  // options_after_link empty. The builders that set it put all their options in front.
  if (separator) args.push_back("--");
  args.push_back(link);
  args.insert(args.end(), options_after_link.begin(), options_after_link.end());
  return args;
}

ToolRequest YtdlpCommand::request() const {
  ToolRequest request{program, arguments(), ytdlp_env()};
  request.scope = scope;
  request.on_line = on_line;
  return request;
}

YtdlpCommand direct_url_command(std::string program, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  // "--get-url" prints the address instead of downloading, so this run leaves no media file
  // behind.
  command.options = {"--js-runtimes", "node", "--get-url"};
  return command;
}

YtdlpCommand web_stream_command(std::string program, std::string prepared_file, std::string tool_folder,
                                bool use_aria2c, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  // The selector falls back step by step: H.264 video with M4A audio, one H.264 MP4 stream, any
  // MP4, then whatever is best. "--force-overwrites" replaces a file already at the prepared path,
  // which yt-dlp would otherwise keep as downloaded.
  command.options = {"--js-runtimes",
                     "node",
                     "-o",
                     std::move(prepared_file),
                     "-f",
                     "bestvideo[vcodec^=avc][ext=mp4]+bestaudio[ext=m4a]/best[vcodec^=avc][ext=mp4]/best[ext=mp4]/best",
                     "--force-overwrites",
                     "--ffmpeg-location",
                     std::move(tool_folder),
                     "--no-mtime"};
  if (use_aria2c) command.options.insert(command.options.end(), {"--downloader", "aria2c"});
  command.separator = true;
  return command;
}

YtdlpCommand stream_addresses_command(std::string program, std::string selector, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  // A selector that joins two streams with "+" makes yt-dlp print two addresses, one per line in
  // the selector's order; a single stream gives one. The reader of the output has to handle both.
  command.options = {"--js-runtimes", "node", "-g", "-f", std::move(selector)};
  return command;
}

YtdlpCommand title_command(std::string program, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  // "--print" with a plain field only simulates the run, so the title is printed and nothing is
  // downloaded.
  command.options = {"--print", "title"};
  return command;
}

YtdlpCommand single_download_command(std::string program, std::string link, std::string tool_folder,
                                     std::string output_folder, std::string work_folder, std::string output_template,
                                     std::vector<std::string> format_additions) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  // The "after_move" stage matters twice: unlike a plain "--print" it does not turn the run into a
  // simulation, and it gives the path after the move out of the work folder.
  command.options = {"--js-runtimes", "node", "--print", "after_move:filepath"};
  command.options_after_link =
      saved_download_options(std::move(tool_folder), output_folder, work_folder, std::move(output_template),
                             "ffmpeg:-threads 0 -preset superfast");
  auto& after = command.options_after_link;
  after.insert(after.end(), format_additions.begin(), format_additions.end());
  // "--print" keeps yt-dlp quiet, progress included; these bring the progress lines back, one per line, on
  // standard output before the printed path.
  after.insert(after.end(), {"--progress", "--newline"});
  return command;
}

YtdlpCommand track_title_command(std::string program, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  // For a link that names both a video and a playlist, "--no-playlist" keeps to the video, so one
  // title is printed.
  command.options = {"--js-runtimes", "node", "--get-title", "--no-playlist"};
  return command;
}

YtdlpCommand track_download_command(std::string program, std::string link, std::string ffmpeg_folder,
                                    std::string output_template) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  command.options = {"--js-runtimes", "node"};
  // Quality "0" is the best end of yt-dlp's scale for variable bitrate.
  command.options_after_link = {"--ffmpeg-location",
                                std::move(ffmpeg_folder),
                                "--extract-audio",
                                "--audio-format",
                                "mp3",
                                "--audio-quality",
                                "0",
                                "--output",
                                std::move(output_template),
                                "--no-playlist"};
  return command;
}

YtdlpCommand media_info_command(std::string program, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  command.options = {"--js-runtimes", "node", "-J", "--flat-playlist"};
  // A link starting with "-" would otherwise be read as an option.
  command.separator = true;
  return command;
}

YtdlpCommand batch_download_command(std::string program, std::string link, std::string tool_folder,
                                    std::string job_folder, std::vector<std::string> format_additions,
                                    std::string output_template) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  command.options = {"--js-runtimes", "node"};
  // A path without a "home:" or "temp:" prefix sets the home folder, and with no temporary one
  // given, unfinished files lie in the job folder too.
  command.options_after_link = {"--ffmpeg-location",
                                std::move(tool_folder),
                                "--paths",
                                std::move(job_folder),
                                "--output",
                                std::move(output_template),
                                "--no-playlist",
                                "--concurrent-fragments",
                                "8",
                                "--postprocessor-args",
                                "ffmpeg:-threads 0",
                                "--no-check-certificate",
                                "--no-mtime"};
  auto& after = command.options_after_link;
  after.insert(after.end(), format_additions.begin(), format_additions.end());
  return command;
}

// This only fills in fields that arguments() reads, so it has to run before request() is called on
// the command.
void apply_download_extras(YtdlpCommand& command, const DownloadExtras& extras, std::string_view format) {
  const bool holds_subtitles = format == "mp4" || format == "webm" || format == "mkv";
  if (extras.subtitles) {
    std::string languages;
    // The comma goes in only once the text has content: "en.*" and "de" become "en.*,de".
    for (const auto& language : extras.subtitles->languages) languages += (languages.empty() ? "" : ",") + language;
    command.subtitle_languages = std::move(languages);
    command.automatic_subtitles = extras.subtitles->automatic;
    // Embedding needs a container that can hold subtitles. For MP3, say, a wish to embed turns
    // into separate files, and the next line has those converted to SRT.
    command.embed_subtitles = extras.subtitles->embed && holds_subtitles;
    command.subtitles_as_srt = !command.embed_subtitles;
  }
  command.chapters = extras.chapters;
  // For other formats, WebM and MKV among them, the wish for metadata is dropped without an error,
  // and the album with it.
  if (extras.embed_metadata && (format == "mp3" || format == "m4a" || format == "mp4")) {
    command.embed_metadata = true;
    command.thumbnail_as_jpg = format == "mp3";
    command.album_from_playlist = extras.album_from_playlist;
  }
}

YtdlpCommand playlist_entry_command(std::string program, std::string link, std::string tool_folder,
                                    std::string output_folder, std::string work_folder, std::string output_name,
                                    std::vector<std::string> format_additions) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  // The output template reads "%" as the start of a field: the name's own are doubled.
  std::string output_template;
  // The name "100% live" becomes "100%% live", which yt-dlp writes as "100% live" again. The
  // extension field is appended after the loop so that its own "%" stays single.
  for (char c : output_name) {
    output_template.push_back(c);
    if (c == '%') output_template.push_back('%');
  }
  output_template += ".%(ext)s";
  command.options = {"--js-runtimes", "node", "--print", "after_move:filepath"};
  auto& options = command.options;
  auto saved = saved_download_options(std::move(tool_folder), output_folder, work_folder, std::move(output_template),
                                      "ffmpeg:-threads 0");
  // Unlike the single download, these go before the link, because the separator set below would
  // turn later ones into links.
  options.insert(options.end(), saved.begin(), saved.end());
  options.insert(options.end(), format_additions.begin(), format_additions.end());
  options.insert(options.end(), {"--progress", "--newline"});
  // Every option precedes the link, and "--" the link itself: an entry's link comes from the listing.
  command.separator = true;
  return command;
}

}  // namespace plenatrix
