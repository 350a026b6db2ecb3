// Range mode: yt-dlp only resolves stream addresses; ffmpeg reads just the wanted stretch from them.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>

#include "core/editor_friendly.h"
#include "core/engine.h"
#include "core/ffmpeg_errors.h"
#include "core/file_names.h"
#include "core/implementation_settings.h"
#include "core/jobs.h"
#include "core/media_formats.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/ytdlp_command.h"
#include "single_convert/fetched_media.h"
#include "single_convert/single_download.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Sent by add_input with every address ffmpeg opens; the yt-dlp runs in this file are not given it
// here.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
    "Safari/537.36";

// Cuts the text at each newline and keeps the trimmed pieces that are not blank, in their order:
// "a\n\n b" gives "a" and "b". run_range_mode relies on that order to tell the first address from
// the second.
std::vector<std::string> non_empty_trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string line = trim(text.substr(0, end));
    if (!line.empty()) lines.push_back(std::move(line));
    // The last line may lack a newline; substr has then already taken the whole rest. Leaving here
    // matters, because npos + 1 wraps to 0, and removing nothing would repeat the same line for
    // ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The media title, or "downloaded_cut" when yt-dlp names none; a yt-dlp a signal stopped fails.
boost::asio::awaitable<Result<std::string>> title_of(std::shared_ptr<Job> job, std::string program, std::string link) {
  auto command = title_command(std::move(program), std::move(link));
  command.scope = job->scope();
  if (auto cookies = job->cookies_from_browser()) command.cookies_from_browser = *cookies;
  auto run = co_await run_awaited(command.request());
  if (run) {
    // Asked before the fallback below, which would otherwise turn a stopped run into a title and
    // let the job go on to the cut. A yt-dlp that could not start, or that failed by itself, only
    // costs the title.
    if (auto stopped = stopped_failure("yt-dlp", *run)) co_return *stopped;
  }
  if (!run || !run->success()) co_return std::string("downloaded_cut");
  std::string title = trim(run->out_text());
  if (title.empty()) co_return std::string("downloaded_cut");
  co_return title;
}

// ffmpeg applies options to the input that follows them, so the range, agent and header come
// before "-i" and are repeated for each address. Without `end` no "-to" is given and the input is
// read to its end.
void add_input(std::vector<std::string>& args, const std::string& start, const std::optional<std::string>& end,
               const std::string& address) {
  args.insert(args.end(), {"-ss", start});
  if (end) args.insert(args.end(), {"-to", *end});
  args.insert(args.end(),
              {"-user_agent", kUserAgent, "-headers", "Referer: " + setting("referer") + "\r\n", "-i", address});
}

// Numbers of any script: decimal digits, letter numbers (Roman numerals) and other numbers.
bool is_number(UChar32 c) {
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Walks the UTF-8 text one code point at a time and copies the bytes of a kept character
// unchanged. A replaced character gives a single "_" however many bytes it has: "AC/DC" becomes
// "AC_DC". An empty title stays empty.
std::string clean_title(std::string_view title) {
  std::string cleaned;
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(title.size());
  while (i < length) {
    int32_t begin = i;
    UChar32 c;
    // Moves `i` past the sequence and makes `c` negative when the bytes are ill-formed; the c >= 0
    // test below then sends them to "_".
    U8_NEXT(title.data(), i, length, c);
    bool keep =
        c == ' ' || c == '-' || c == '_' || (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_number(c)));
    if (keep) cleaned.append(title.substr(static_cast<size_t>(begin), static_cast<size_t>(i - begin)));
    else cleaned.push_back('_');
  }
  return cleaned;
}

boost::asio::awaitable<Result<std::string>> run_range_mode(std::shared_ptr<Job> job, std::string ytdlp,
                                                           std::string link, std::string format, bool is_temp,
                                                           fs::path output_folder,
                                                           std::optional<std::string> range_start,
                                                           std::optional<std::string> range_end,
                                                           std::optional<QualityChoice> quality) {
  auto streams_command = range_streams_command(ytdlp, format, quality, link);
  job->set_stage(JobStage::Resolving);
  streams_command.scope = job->scope();
  if (auto cookies = job->cookies_from_browser()) streams_command.cookies_from_browser = *cookies;
  auto streams = co_await run_awaited(streams_command.request());
  if (!streams) co_return fail("Failed to run yt-dlp -g: {}", streams.error());
  // A stopped run is told apart first, so that it is not reported as a failed retrieval.
  if (auto stopped = stopped_failure("yt-dlp", *streams)) co_return *stopped;
  if (!streams->success())
    co_return fail(ErrorCode::ToolFailed, "Failed to retrieve direct stream URLs: {}", streams->err_text());
  auto addresses = non_empty_trimmed_lines(streams->out_text());
  if (addresses.empty()) co_return fail("No stream URLs returned by yt-dlp");

  std::string extension = ffmpeg_output_extension(format);
  std::string name;
  if (is_temp) {
    name = format_text("temp_media_{}.{}", std::to_string(job_stamp()), extension);
  } else {
    auto title = co_await title_of(job, ytdlp, link);
    if (!title) co_return title.failure();
    // The job shows the title as yt-dlp gave it; only the file name gets the cleaned form.
    job->set_title(*title);
    name = format_text("{}.{}", clean_title(*title), extension);
  }
  fs::path output = output_folder / name;

  // add_input always writes "-ss", so a missing or blank start becomes "0", while a missing or
  // blank end stays unset and drops "-to".
  std::string start = range_start ? trim(*range_start) : std::string();
  if (start.empty()) start = "0";
  std::optional<std::string> end;
  if (range_end && !trim(*range_end).empty()) end = trim(*range_end);

  // "-y" lets ffmpeg overwrite a file that already has this name instead of asking.
  std::vector<std::string> args{"-y"};
  add_input(args, start, end, addresses[0]);
  // With two addresses the first supplies the picture and the second the sound, as the "-map" pair
  // states. Both get the same range, so they cover the same stretch. An audio-only format reads
  // just the first address.
  if (!is_audio_only_format(format) && addresses.size() > 1) {
    add_input(args, start, end, addresses[1]);
    args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0"});
  }
  auto codec = quality && quality->kind == QualityChoice::Kind::AudioBitrate
                   ? bitrate_encoder_settings(format, quality->number)
                   : encoder_settings(EncoderUse::Range, format);
  // An audio format keeps no picture, also when the only stream offered was a combined one.
  if (is_audio_only_format(format) && std::find(codec.begin(), codec.end(), "-vn") == codec.end())
    args.push_back("-vn");
  // Encoder settings follow all inputs and precede the output path, since ffmpeg would otherwise
  // apply them to an input.
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(tool_path(output));

  // The stretch's length, when both ends are known, is what ffmpeg's "time=" counts towards.
  std::optional<double> stretch;
  auto start_seconds = parse_clock(start);
  auto end_seconds = end ? parse_clock(*end) : std::nullopt;
  // A start at 10 s and an end at 25 s give 15 s. With no end, an unreadable time or an end not
  // after the start, the length stays unknown, and check_fetched_media has no asked length to
  // compare with.
  if (start_seconds && end_seconds && *end_seconds > *start_seconds) stretch = *end_seconds - *start_seconds;
  job->set_stage(JobStage::Downloading);
  job->add_partial_file(output);
  ToolRequest cut_request{tool_file("ffmpeg").string(), std::move(args), {}};
  cut_request.scope = job->scope();
  cut_request.on_line = follow_ffmpeg(job, stretch, start_seconds.value_or(0.0));
  auto cut = co_await run_awaited(std::move(cut_request));
  if (!cut) co_return fail("Failed to run ffmpeg: {}", cut.error());
  // A successful exit is not enough: ffmpeg's messages must not tell of incomplete output either.
  if (!cut->success() || ffmpeg_output_incomplete(cut->err)) {
    std::error_code ec;
    fs::remove(output, ec);  // what was written is unusable: cut short, or only begun
    // Comes after the removal, so a stopped cut leaves no file behind, just like a failed one.
    if (auto stopped = stopped_failure("ffmpeg", *cut)) co_return *stopped;
    co_return fail(ErrorCode::ToolFailed, "FFmpeg slicing failed: {}", ffmpeg_error_text(cut->err));
  }
  // A stretch past the stream's end, or a site that served no stream, still gives ffmpeg a file to write.
  if (auto checked = co_await check_fetched_media(job, output, stretch); !checked) co_return checked.failure();
  // Runs only on a file that passed the check; the path handed back is the one this step returns,
  // not `output`.
  auto finished = co_await finish_for_quality(job, output, quality);
  if (!finished) co_return finished.failure();
  co_return path_to_string(*finished);
}

}  // namespace plenatrix
