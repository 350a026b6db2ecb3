// The "Recent" history: recording final job events, reading and repairing history.json, writing it whole.
#include "core/job_history.h"

#include <ctime>

#include "core/data_file.h"
#include "core/diagnostics.h"
#include "core/file_io.h"

namespace plenatrix {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The key has to be present: an explicit null passes, a missing key does not.
bool string_or_null(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && (it->is_string() || it->is_null());
}

bool nonempty_string(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// A value that is no string compares unequal to all three, so no type check is needed first.
bool is_outcome(const json& value) { return value == "done" || value == "failed" || value == "cancelled"; }

// Whether a stored value is a whole entry.
bool valid_entry(const json& entry) {
  if (!entry.is_object()) return false;
  // The other methods index entries by "id" and "path" without looking for the key first; they can
  // because an entry lacking one never gets past this check on reading.
  if (!nonempty_string(entry, "id") || !nonempty_string(entry, "kind") || !nonempty_string(entry, "at")) return false;
  // An empty title is allowed, unlike an empty id, kind or time.
  auto title = entry.find("title");
  if (title == entry.end() || !title->is_string()) return false;
  auto outcome = entry.find("outcome");
  return string_or_null(entry, "path") && string_or_null(entry, "source") && outcome != entry.end() &&
         is_outcome(*outcome);
}

json string_or_null_of(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

std::string iso_utc(std::chrono::system_clock::time_point at) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  // The reentrant form fills our own struct, so threads formatting times at once do not share a
  // buffer.
  gmtime_r(&seconds, &utc);
  char buffer[32];
  // The count leaves out the terminator; the start of the epoch gives the 20 characters
  // "1970-01-01T00:00:00Z".
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(buffer, n);
}

void JobHistory::load() {
  if (loaded_) return;
  // Set before reading, so the file is read once per object even when the read fails.
  loaded_ = true;
  auto stored_file = read_data_file(file_);
  // Nothing there, or something that is no file (said once by the reader; it stays as it is).
  if (stored_file.state == DataFileRead::State::missing || stored_file.state == DataFileRead::State::not_regular)
    return;
  const bool read = stored_file.state == DataFileRead::State::read;
  // Parsing without exceptions yields a discarded value for malformed text; that is no array, so
  // it counts as damaged below.
  json stored = read ? json::parse(stored_file.bytes, nullptr, false) : json();
  bool damaged = !stored.is_array();
  if (stored.is_array()) {
    for (auto& entry : stored) {
      if (!valid_entry(entry)) {
        // One bad entry marks the whole file as damaged, yet the good ones around it are still
        // taken.
        damaged = true;
        continue;
      }
      // The file is newest first, so what goes beyond the limit is the oldest.
      if (entries_.size() < kHistoryLimit) entries_.push_back(std::move(entry));
    }
  }
  if (!damaged) return;
  // Kept for whoever wants to look at it; the readable entries go on in a new file.
  auto kept = set_aside_damaged(file_);
  if (!kept) {
    diagnostic("The job history " + file_.string() + " cannot be read and cannot be kept aside: " + kept.error());
    return;
  }
  diagnostic("The job history " + file_.string() + " could not be read (" +
             (read ? "not a list of jobs" : stored_file.error) + "); it is kept as " + kept->string());
  // With nothing readable no new file is made here; the next change writes one.
  if (!entries_.empty()) {
    if (auto saved = save(); !saved) diagnostic("Cannot write the job history: " + saved.error());
  }
}

Status JobHistory::save() {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);  // a failure shows in the write
  json list = json::array();
  for (const auto& entry : entries_) list.push_back(entry);
  // Bytes that are not valid UTF-8 are replaced; the default handling would throw out of the save.
  return write_file_whole(file_, list.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

bool JobHistory::record(const JobFinished& finished) {
  const std::string_view stage = job_stage_name(finished.outcome);
  if (!is_outcome(json(stage)) || !finished.top_level() || !finished.in_history) return false;
  // An empty id or kind would fail valid_entry at the next load and make the whole file count as
  // damaged.
  if (finished.id.empty() || finished.kind.empty()) return false;

  json source = string_or_null_of(finished.source);
  json title = finished.title;
  // Only a job that is done has a path here, whatever the record carries.
  json path = finished.outcome == JobStage::Done ? string_or_null_of(finished.path) : json(nullptr);

  // Held until after the save, so files are written in the order of the changes.
  std::lock_guard lock(mutex_);
  load();
  const std::string& id = finished.id;
  auto taken = [this](const std::string& candidate) {
    for (const auto& entry : entries_)
      if (entry["id"] == candidate) return true;
    return false;
  };
  std::string unique = id;
  // With "7" and "7~2" already listed, the new entry becomes "7~3".
  for (int n = 2; taken(unique); ++n) unique = id + "~" + std::to_string(n);

  json entry{{"id", unique},
             {"title", title},
             {"path", path},
             {"source", source},
             {"kind", finished.kind},
             {"outcome", stage},
             {"at", iso_utc(finished.at)}};
  if (!finished.command.empty() && finished.args.is_object()) {
    entry["command"] = finished.command;
    entry["args"] = finished.args;
  }
  entries_.insert(entries_.begin(), std::move(entry));
  if (entries_.size() > kHistoryLimit) entries_.resize(kHistoryLimit);
  // A failed write is only reported: the entry stays in memory and goes out with the next save.
  if (auto saved = save(); !saved) diagnostic("Cannot write the job history: " + saved.error());
  return true;
}

json JobHistory::entries() {
  std::lock_guard lock(mutex_);
  load();
  json list = json::array();
  for (const auto& entry : entries_) {
    json shown = entry;
    std::error_code ec;
    // Worked out on a copy at each call and never stored; a null path gives false without touching
    // the disk.
    shown["exists"] = entry["path"].is_string() && fs::exists(entry["path"].get<std::string>(), ec);
    list.push_back(std::move(shown));
  }
  return list;
}

bool JobHistory::produced(std::string_view path) {
  if (path.empty()) return false;
  std::lock_guard lock(mutex_);
  load();
  // The path is compared as text, so another spelling of the same file does not match.
  for (const auto& entry : entries_)
    if (entry.value("outcome", json()) == "done" && entry.value("path", json()) == path) return true;
  return false;
}

json JobHistory::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  load();
  for (const auto& entry : entries_)
    if (entry["id"] == id) return entry;
  return nullptr;
}

Result<bool> JobHistory::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  load();
  auto before = entries_.size();
  std::erase_if(entries_, [id](const json& entry) { return entry["id"] == id; });
  // Nothing matched, so the file is not rewritten.
  if (entries_.size() == before) return false;
  if (auto saved = save(); !saved) return saved.failure();
  return true;
}

Status JobHistory::clear() {
  std::lock_guard lock(mutex_);
  // Loading first lets a damaged file be set aside before the empty list is written.
  load();
  entries_.clear();
  return save();
}

}  // namespace plenatrix
