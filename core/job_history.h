// The finished top-level jobs the page lists as "Recent": history.json in the data folder, newest first.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_finished.h"
#include "core/result.h"

namespace plenatrix {

// How many finished jobs the history keeps; the oldest go beyond it.
inline constexpr std::size_t kHistoryLimit = 200;

// The history file's name in the data folder, and the name a damaged one is kept under (numbered
// "history.json.bad.1", ".2", … when that one is taken: see set_aside_damaged).
inline constexpr const char* kHistoryFileName = "history.json";
inline constexpr const char* kDamagedHistoryFileName = "history.json.bad";

// The entries {"id","title","path","source","kind","outcome","at"} (and "command", "args" of a job a command
// ran), read from the file on first use and
// written whole after every change. A missing file reads as empty. A file that is not a list of entries
// is renamed to history.json.bad (or a numbered name, never replacing an older one) with a diagnostic line,
// and its readable entries are kept. A FIFO, device or folder at the name is never opened nor replaced: the
// history reads as empty and is not kept. Safe to use from any thread.
class JobHistory {
 public:
  explicit JobHistory(std::filesystem::path file) : file_(std::move(file)) {}

  // Adds a finished top-level job that belongs in the history as the newest entry, finished at its `at`. An id
  // the history already holds (a host's own ids start again at each run) gets a "~N" suffix. False for an
  // inner job, one not kept in the history, or a record whose outcome is no end; the file is written before
  // the return.
  bool record(const JobFinished& finished);

  // The entries, newest first, each with "exists": whether its "path" names an entry on disk now.
  nlohmann::json entries();

  // The entry with that id (null when there is none): what the page listed, with "command" and "args" when
  // the job was run by a command (what runs it again).
  nlohmann::json find(std::string_view id);

  // Whether a finished job in the history produced the file at `path` (an entry done with that "path").
  bool produced(std::string_view path);

  // Removes the entry with that id; false when there is none.
  Result<bool> remove(std::string_view id);
  Status clear();

 private:
  void load();    // mutex held
  Status save();  // mutex held

  std::filesystem::path file_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<nlohmann::json> entries_;  // newest first
};

// "YYYY-MM-DDTHH:MM:SSZ" of a moment, in UTC.
std::string iso_utc(std::chrono::system_clock::time_point at);

}  // namespace plenatrix
