// The editor-friendly conversion of a downloaded file: probe its codecs, copy what fits, encode the rest.
#include "core/editor_friendly.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ffmpeg_errors.h"
#include "core/file_names.h"
#include "core/media_formats.h"
#include "core/text.h"
#include "core/tool_runner.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// The codec of the first stream of each kind ("h264", "aac"); empty when there is none.
struct Codecs {
  std::string video;
  std::string audio;
};

// Parsing runs with exceptions off, so output that is not JSON, or has no stream array, gives both
// names empty instead of throwing.
Codecs codecs_of(const std::string& probe_output) {
  Codecs codecs;
  auto facts = nlohmann::json::parse(probe_output, nullptr, false);
  if (!facts.is_object() || !facts.contains("streams") || !facts["streams"].is_array()) return codecs;
  for (const auto& stream : facts["streams"]) {
    if (!stream.is_object()) continue;
    const std::string type = stream.value("codec_type", "");
    const std::string name = stream.value("codec_name", "");
    // A cover picture is not the video.
    const bool picture = stream.contains("disposition") && stream["disposition"].is_object() &&
                         stream["disposition"].value("attached_pic", 0) == 1;
    // A stream whose codec has no name is stored as "unknown": an empty string would read as "no
    // such stream" and pass as fitting, while "unknown" gets it encoded.
    if (type == "video" && !picture && codecs.video.empty()) codecs.video = name.empty() ? "unknown" : name;
    if (type == "audio" && codecs.audio.empty()) codecs.audio = name.empty() ? "unknown" : name;
  }
  return codecs;
}

// "<stem>.mp4" in the file's folder, or the first "<stem> (n).mp4" no other file has.
fs::path free_mp4_name(const fs::path& source) {
  fs::path folder = source.parent_path();
  std::string stem = path_to_string(source.stem());
  fs::path candidate = folder / (stem + ".mp4");
  std::error_code ec;
  // The source's own name counts as free, since the result may replace it: "clip.mp4" stays
  // "clip.mp4". For "clip.webm" beside an existing "clip.mp4" and "clip (2).mp4", the loop stops
  // at "clip (3).mp4".
  for (int n = 2; fs::exists(candidate, ec) && candidate != source; ++n)
    candidate = folder / format_text("{} ({}).mp4", stem, std::to_string(n));
  return candidate;
}

}  // namespace

// The job and path are taken by value so that they live in the coroutine's frame across each
// co_await.
boost::asio::awaitable<Result<fs::path>> make_editor_friendly(std::shared_ptr<Job> job, fs::path file) {
  ToolRequest probe{resolve_tool("ffprobe"),
                    {"-v", "error", "-show_entries", "stream=codec_type,codec_name:stream_disposition=attached_pic",
                     "-of", "json", tool_path(file)},
                    {}};
  probe.scope = job->scope();
  auto probed = co_await run_awaited(std::move(probe));
  if (!probed) co_return fail(ErrorCode::ToolFailed, "Conversion to H.264/AAC failed: {}", probed.error());
  if (auto stopped = stopped_failure("ffprobe", *probed)) co_return *stopped;
  if (!probed->success())
    co_return fail(ErrorCode::ToolFailed, "Conversion to H.264/AAC failed: {}", ffmpeg_error_text(probed->err));
  Codecs codecs = codecs_of(probed->out_text());
  // A missing stream counts as fitting, so a sound-only file is not sent through the video
  // encoder.
  const bool video_fits = codecs.video.empty() || codecs.video == "h264";
  const bool audio_fits = codecs.audio.empty() || codecs.audio == "aac";
  // The container is judged by extension alone, in any case. H.264 and AAC in an ".mkv" go on from
  // here with both streams copied, which only changes the container.
  if (video_fits && audio_fits && to_lower_ascii(path_to_string(file.extension())) == ".mp4") co_return file;

  fs::path target = free_mp4_name(file);
  // ffmpeg cannot write the file it is reading, and the target may be the source itself, so the
  // output goes to a stamped name in the same folder first.
  fs::path written =
      file.parent_path() / format_text("{}.editing-{}.mp4", path_to_string(file.stem()), std::to_string(job_stamp()));
  // The "?" makes each map optional; without it ffmpeg would fail on a file that has no video or
  // no audio.
  std::vector<std::string> args{"-y", "-i", tool_path(file), "-map", "0:v:0?", "-map", "0:a:0?", "-dn", "-sn"};
  auto add = [&args](std::vector<std::string> settings) { args.insert(args.end(), settings.begin(), settings.end()); };
  if (video_fits) add({"-c:v", "copy"});
  else add(encoder_settings(EncoderUse::Editor, "video"));
  if (audio_fits) add({"-c:a", "copy"});
  else add(encoder_settings(EncoderUse::Editor, "audio"));
  // The output path comes last because ffmpeg applies options to the file named after them.
  add({"-movflags", "+faststart", tool_path(written)});

  // A failure or cancel leaves neither the half-written file nor the source that was not what was asked for.
  job->add_partial_file(file);
  job->add_partial_file(written);
  job->set_stage(JobStage::Converting);
  ToolRequest request{resolve_tool("ffmpeg"), std::move(args), {}};
  request.scope = job->scope();
  request.on_line = follow_ffmpeg(job);
  auto run = co_await run_awaited(std::move(request));
  std::error_code ec;
  if (!run) {
    fs::remove(written, ec);
    co_return fail(ErrorCode::ToolFailed, "Conversion to H.264/AAC failed: {}", run.error());
  }
  // The exit code is not enough: ffmpeg's messages can show a truncated or empty output after an
  // exit with 0.
  if (!run->success() || ffmpeg_output_incomplete(run->err)) {
    fs::remove(written, ec);
    if (auto stopped = stopped_failure("ffmpeg", *run)) co_return *stopped;
    co_return fail(ErrorCode::ToolFailed, "Conversion to H.264/AAC failed: {}", ffmpeg_error_text(run->err));
  }
  // Only a finished file takes the target name; when that is the source's name, the rename
  // replaces the source.
  fs::rename(written, target, ec);
  if (ec) {
    fs::remove(written, ec);
    co_return fail(ErrorCode::ToolFailed, "Conversion to H.264/AAC failed: {}", ec.message());
  }
  // With equal paths the source is already replaced, and removing it here would delete the result.
  // An error in the removal is ignored, as the conversion itself succeeded.
  if (target != file) fs::remove(file, ec);
  co_return target;
}

boost::asio::awaitable<Result<fs::path>> finish_for_quality(std::shared_ptr<Job> job, fs::path file,
                                                            std::optional<QualityChoice> quality) {
  if (!quality || quality->kind != QualityChoice::Kind::Editor) co_return file;
  co_return co_await make_editor_friendly(std::move(job), std::move(file));
}

}  // namespace plenatrix
