// What the engine consists of right now: the five tools, where each comes from, and how the last update went.
#pragma once

#include <string>

#include "core/command.h"

namespace plenatrix {

// Keeps the outcome of the latest engine update (update_ytdlp_binary) with the time it ended.
void record_engine_update(bool ok, std::string message);

// get_engine_status: {"ytdlp", "ffmpeg", "ffprobe", "aria2c", "jsRuntime": {"name", "version", "path",
// "source": "tool folder" | "system" | null, "ok"}; ytdlp also has "used" (it is the yt-dlp commands run), "old"
// (its version is below "minimum") and "minimum", "lastUpdate": {"ok", "message", "at"} | null,
// "channel": "stable" | "nightly" (the yt-dlp release channel chosen)}.
boost::asio::awaitable<Reply> get_engine_status(const Args&, HostContext&);

}  // namespace plenatrix
