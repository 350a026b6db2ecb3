// Making a downloaded file editor-friendly: MP4 with H.264 video and AAC audio, converting only the streams
// that are not already so.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>

#include "core/jobs.h"
#include "core/quality_choice.h"
#include "core/result.h"

namespace plenatrix {

// ffprobe reads `file`'s first video and audio stream. An MP4 (by its name) whose video is H.264 and whose
// audio is AAC (either may be missing) is left exactly as it is and returned. Otherwise ffmpeg writes
// "<stem>.mp4" beside it ("<stem> (2).mp4", … when another file has that name): an H.264 or AAC stream copied,
// the other encoded with the "editor" settings of core/media_formats.json; the source is then removed. The
// job's scope ends the tools; a failure removes what was written and the source, and fails with
// "Conversion to H.264/AAC failed: <ffmpeg's cause>" (code tool_failed).
boost::asio::awaitable<Result<std::filesystem::path>> make_editor_friendly(std::shared_ptr<Job> job,
                                                                           std::filesystem::path file);

// What a download produced, as its quality choice wants it: make_editor_friendly for the editor's choice, else
// the file unchanged. Every download that takes a choice (download and range mode, a batch or playlist
// entry) ends with it.
boost::asio::awaitable<Result<std::filesystem::path>> finish_for_quality(std::shared_ptr<Job> job,
                                                                         std::filesystem::path file,
                                                                         std::optional<QualityChoice> quality);

}  // namespace plenatrix
