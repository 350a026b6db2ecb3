// slice_track_drops: a full-track MP3 and up to three faded MP3 clips around a track's loudest moments.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/jobs.h"
#include "core/result.h"

namespace plenatrix {

// Writes "{track}_Full.mp3" and "{track}_drop_{k}.mp3" into `output_folder` (created if missing) and returns
// the written files, the full track first, then the clips in time order. A clip whose ffmpeg run fails is
// reported on standard error and left out; its number is not reused.
// Its tools belong to `job` (cancelled with it) when one is given.
boost::asio::awaitable<Result<std::vector<std::filesystem::path>>> slice_track_drops(
    std::filesystem::path input, std::string track_name, std::filesystem::path output_folder,
    std::shared_ptr<Job> job = nullptr);

}  // namespace plenatrix
