// The format tables of the single download, the batch and range mode.
#include "core/media_formats.h"

namespace plenatrix {
namespace {

constexpr const char* kMp4Selector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / "
    "bestvideo+bestaudio / best";
constexpr const char* kWebmSelector = "bv*[ext=webm]+ba[ext=webm]/b[ext=webm]";
constexpr const char* kGeneralVideoSelector = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / bestvideo+bestaudio / best";
constexpr const char* kRangeAudioSelector = "ba[ext=m4a]/ba";
constexpr const char* kRangeVideoSelector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bestvideo+bestaudio / best";

bool is_extracted_audio(std::string_view format) { return format == "mp3" || format == "m4a" || format == "wav"; }

}  // namespace

bool is_audio_only_format(std::string_view format) { return is_extracted_audio(format) || format == "webm_audio"; }

std::optional<std::vector<std::string>> single_download_format_args(std::string_view format, bool is_temp) {
  if (is_extracted_audio(format))
    return std::vector<std::string>{"--extract-audio", "--audio-format", std::string(format), "--audio-quality", "0"};
  if (format == "webm_audio") return std::vector<std::string>{"-f", "ba[ext=webm]/ba"};
  if (format == "mp4") {
    std::vector<std::string> args{"-S", "vcodec:h264,res,acodec:m4a", "-f", kMp4Selector};
    if (!is_temp) args.insert(args.end(), {"--recode-video", "mp4"});
    return args;
  }
  if (format == "webm") return std::vector<std::string>{"-f", kWebmSelector};
  return std::nullopt;
}

std::vector<std::string> batch_format_args(std::string_view format) {
  if (is_extracted_audio(format))
    return {"--extract-audio", "--audio-format", std::string(format), "--audio-quality", "0"};
  if (format == "webm_audio") return {"-f", "ba[ext=webm]/ba"};
  if (format == "mp4") return {"-S", "vcodec:h264,res,acodec:m4a", "-f", kMp4Selector, "--recode-video", "mp4"};
  if (format == "webm") return {"-f", kWebmSelector};
  return {"-f", kGeneralVideoSelector};
}

std::string range_stream_selector(std::string_view format) {
  return is_audio_only_format(format) ? kRangeAudioSelector : kRangeVideoSelector;
}

std::string ffmpeg_output_extension(std::string_view format) {
  return format == "webm_audio" ? std::string("webm") : std::string(format);
}

std::vector<std::string> ffmpeg_conversion_options(std::string_view format) {
  if (format == "webm_audio") return {"-vn"};
  // One picture: ffmpeg refuses to write a whole video's frames into one image file.
  for (std::string_view image : {"png", "jpg", "jpeg", "webp", "ico", "bmp"})
    if (format == image) return {"-frames:v", "1"};
  return {};
}

}  // namespace plenatrix
