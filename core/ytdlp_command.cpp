// The yt-dlp argument lists of every use, the options every run takes, and the request made from them.
#include "core/ytdlp_command.h"

#include "core/engine.h"

namespace plenatrix {

namespace {

// A command of `program` for `link` with the user's cookies choice and speed limit.
YtdlpCommand command_for(std::string program, std::string link) {
  YtdlpCommand command;
  command.program = std::move(program);
  command.link = std::move(link);
  command.cookies_from_browser = cookies_browser();
  command.rate_limit = speed_limit();
  return command;
}

void add_option(std::vector<std::string>& args, const char* name, const std::optional<std::string>& value) {
  if (!value) return;
  args.push_back(name);
  args.push_back(*value);
}

}  // namespace

std::vector<std::string> YtdlpCommand::arguments() const {
  std::vector<std::string> args = options;
  add_option(args, "--cookies-from-browser", cookies_from_browser);
  add_option(args, "--limit-rate", rate_limit);
  if (subtitle_languages) args.push_back("--write-subs");
  add_option(args, "--sub-langs", subtitle_languages);
  add_option(args, "--format-sort", quality_sort);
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
  command.options = {"--js-runtimes", "node", "--get-url"};
  return command;
}

YtdlpCommand web_stream_command(std::string program, std::string prepared_file, std::string tool_folder,
                                bool use_aria2c, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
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
  command.options = {"--js-runtimes", "node", "-g", "-f", std::move(selector)};
  return command;
}

YtdlpCommand title_command(std::string program, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  command.options = {"--print", "title"};
  return command;
}

YtdlpCommand single_download_command(std::string program, std::string link, std::string tool_folder,
                                     std::string output_folder, std::string work_folder, std::string output_template,
                                     std::vector<std::string> format_additions) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  command.options = {"--js-runtimes", "node", "--print", "after_move:filepath"};
  command.options_after_link = {"--ffmpeg-location",
                                std::move(tool_folder),
                                "--paths",
                                "home:" + output_folder,
                                "--paths",
                                "temp:" + work_folder,
                                "--output",
                                std::move(output_template),
                                "--no-playlist",
                                "--concurrent-fragments",
                                "8",
                                "--postprocessor-args",
                                "ffmpeg:-threads 0 -preset superfast",
                                "--no-check-certificate",
                                "--no-mtime"};
  auto& after = command.options_after_link;
  after.insert(after.end(), format_additions.begin(), format_additions.end());
  // "--print" keeps yt-dlp quiet, progress included; these bring the progress lines back, one per line, on
  // standard output before the printed path.
  after.insert(after.end(), {"--progress", "--newline"});
  return command;
}

YtdlpCommand track_title_command(std::string program, std::string link) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  command.options = {"--js-runtimes", "node", "--get-title", "--no-playlist"};
  return command;
}

YtdlpCommand track_download_command(std::string program, std::string link, std::string ffmpeg_folder,
                                    std::string output_template) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  command.options = {"--js-runtimes", "node"};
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
  command.separator = true;
  return command;
}

YtdlpCommand batch_download_command(std::string program, std::string link, std::string tool_folder,
                                    std::string job_folder, std::vector<std::string> format_additions) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  command.options = {"--js-runtimes", "node"};
  command.options_after_link = {"--ffmpeg-location",
                                std::move(tool_folder),
                                "--paths",
                                std::move(job_folder),
                                "--output",
                                "%(title)s.%(ext)s",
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

YtdlpCommand playlist_entry_command(std::string program, std::string link, std::string tool_folder,
                                    std::string output_folder, std::string work_folder, std::string output_name,
                                    std::vector<std::string> format_additions) {
  YtdlpCommand command = command_for(std::move(program), std::move(link));
  // The output template reads "%" as the start of a field: the name's own are doubled.
  std::string output_template;
  for (char c : output_name) {
    output_template.push_back(c);
    if (c == '%') output_template.push_back('%');
  }
  output_template += ".%(ext)s";
  command.options = {"--js-runtimes",
                     "node",
                     "--print",
                     "after_move:filepath",
                     "--ffmpeg-location",
                     std::move(tool_folder),
                     "--paths",
                     "home:" + output_folder,
                     "--paths",
                     "temp:" + work_folder,
                     "--output",
                     std::move(output_template),
                     "--no-playlist",
                     "--concurrent-fragments",
                     "8",
                     "--postprocessor-args",
                     "ffmpeg:-threads 0",
                     "--no-check-certificate",
                     "--no-mtime"};
  auto& options = command.options;
  options.insert(options.end(), format_additions.begin(), format_additions.end());
  options.insert(options.end(), {"--progress", "--newline"});
  // Every option precedes the link, and "--" the link itself: an entry's link comes from the listing.
  command.separator = true;
  return command;
}

}  // namespace plenatrix
