// Splitting a downloaded medium into one file per chapter: ffprobe lists the file's chapters (the site's, which
// yt-dlp marked in it, or the file's own), ffmpeg copies each stretch into a folder named after the medium.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>

#include "core/jobs.h"
#include "core/result.h"

namespace plenatrix {

// Writes "01 - <chapter>.<ext>", "02 - …" (names cleaned as clean_title() does; "01" alone for an untitled one)
// into `folder`, made new (" (2)", " (3)", … when the name is taken), and returns it. Fails with "The medium has
// no chapters to split" when ffprobe lists none, making no folder.
boost::asio::awaitable<Result<std::filesystem::path>> split_into_chapters(std::shared_ptr<Job> job,
                                                                          std::filesystem::path medium,
                                                                          std::filesystem::path folder);

}  // namespace plenatrix
