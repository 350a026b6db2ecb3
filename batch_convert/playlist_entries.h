// A playlist's entries as downloads: the folder and file names they get, and one entry's run in one of the
// host's tool slots (download_playlist's entries and a batch's playlist links share it).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/jobs.h"
#include "core/media_info.h"
#include "core/quality_choice.h"
#include "core/result.h"
#include "core/ytdlp_command.h"

namespace plenatrix {

// The name of a playlist's folder: its title made a file name (file_name_from_title), else "Playlist".
std::string playlist_folder_name(const MediaInfo& playlist);

// How many digits an entry's number has: two, more when the largest index of the listing needs them.
int entry_number_width(const MediaInfo& playlist);

// An entry's file name without its extension: "NN - Title" from the listing's title ("NN" alone without one).
std::string entry_file_stem(const MediaEntry& entry, int width);

// What one entry's download needs.
struct EntryDownload {
  std::shared_ptr<Job> job;  // the entry's own job, within the playlist's (or the batch's)
  std::string program;       // the yt-dlp program
  std::string tool_folder;
  std::string link;  // the entry's own link, admitted
  // Where the produced file goes, and the work folder for yt-dlp's intermediate files (the same folder for a
  // batch's entry); both absolute.
  std::filesystem::path output_folder;
  std::filesystem::path work_folder;
  std::string output_name;  // entry_file_stem()
  // The format's additions for the command's quality choice (download_format_additions).
  std::vector<std::string> format_additions;
  // The choice itself: the produced file is finished as it wants (finish_for_quality).
  std::optional<QualityChoice> quality;
};

// The one place where a playlist entry's yt-dlp run is made (playlist_entry_command with the entry's cookies
// choice).
YtdlpCommand entry_command(const EntryDownload& entry);

// Runs the entry's download (its tool slot taken by the caller) and returns the produced file's path, or why
// there is none: yt-dlp's failure line (as a batch entry's), "yt-dlp produced no file", or "Cancelled".
boost::asio::awaitable<Result<std::string>> download_entry(const EntryDownload& entry);

// A playlist entry that failed, told as a batch tells its failed entries: {"index", "input", "title", "error",
// "code", "reason", "line", "key"?, "args"?}.
nlohmann::json failed_entry_json(const MediaEntry& entry, const Failure& failure);

}  // namespace plenatrix
