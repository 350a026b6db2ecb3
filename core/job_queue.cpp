// The kept queue: reading queue.json (a damaged one kept aside), taking over the jobs of hosts gone, writing
// this host's jobs whole on every change of state.
#include "core/job_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/data_file.h"
#include "core/diagnostics.h"
#include "core/file_io.h"
#include "core/work_area.h"

namespace plenatrix {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The lock hosts sharing the queue take turns through: the queue's folder, locked whole.
class FolderLock {
 public:
  // The descriptor must not pass to child processes: the lock belongs to the open description, and
  // a child holding a copy would keep it after this host closes its own. The call to flock waits
  // until the other holder lets go.
  explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor gives the lock back
  }
  // A copy would close the same descriptor a second time.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// What tells one state of the file from another: its inode, size and change time ("" when it is not there).
std::string identity(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  // Used for equality only, so the nanoseconds need no padding: inode 42 with 310 bytes gives
  // "42:310:<seconds>.<nanoseconds>".
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// Checks just what the queue itself relies on; title, stage, notes and folders may be missing.
bool valid_record(const json& record) {
  if (!record.is_object()) return false;
  auto text = [&](const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  };
  return text("id") && text("command") && text("owner") && record.contains("args") && record["args"].is_object();
}

}  // namespace

JobQueue::JobQueue(fs::path file, std::string owner) : file_(std::move(file)), owner_(std::move(owner)) {}

// Called with both mutex_ and the folder lock held, since it may rename a damaged file.
json JobQueue::read_locked() {
  auto stored = read_data_file(file_);
  if (stored.state == DataFileRead::State::missing || stored.state == DataFileRead::State::not_regular)
    return json::array();
  // A file that could not be read becomes a discarded value, and so takes the same path as
  // malformed text.
  json parsed =
      stored.state == DataFileRead::State::read ? json::parse(stored.bytes, nullptr, false) : json(json::value_t::discarded);
  json jobs = parsed.is_object() && parsed.contains("jobs") ? parsed["jobs"] : json();
  bool damaged = !jobs.is_array();
  json list = json::array();
  if (jobs.is_array()) {
    for (auto& record : jobs) {
      // Valid records are still returned when a neighbour is bad, although the file is then set
      // aside.
      if (valid_record(record)) list.push_back(std::move(record));
      else damaged = true;
    }
  }
  if (damaged) {
    auto kept = set_aside_damaged(file_);
    if (kept) diagnostic("The job queue " + file_.string() + " could not be read; it is kept as " + kept->string());
    else diagnostic("The job queue " + file_.string() + " cannot be read and cannot be kept aside: " + kept.error());
  }
  return list;
}

void JobQueue::write_locked() {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);  // a failure shows in the write
  // Held over the reading, the writing and the new identity, so no other host taking this lock can
  // write in between.
  FolderLock turn(file_.parent_path());
  // An empty identity forces a fresh read: at the first write, after a failed one and after a
  // take-over.
  if (written_as_.empty() || identity(file_) != written_as_) {
    others_ = json::array();
    for (auto& record : read_locked()) {
      const std::string owner = record["owner"];
      // This host's records in the file are passed over because mine_ holds their current state;
      // those taken over would otherwise come back under their old owner.
      if (owner != owner_ && !taken_.contains(owner + "\n" + record["id"].get<std::string>()))
        others_.push_back(std::move(record));
    }
  }
  json jobs = others_;
  std::vector<const Kept*> own;
  for (const auto& [id, kept] : mine_) own.push_back(&kept);
  // The map is ordered by id, where "10" comes before "9"; the order number restores the age.
  std::sort(own.begin(), own.end(), [](const Kept* a, const Kept* b) { return a->order < b->order; });
  for (const Kept* kept : own) jobs.push_back(kept->record);
  // Only its user reads it: the arguments hold the links and files the user chose.
  auto written = write_file_whole(file_, json{{"jobs", std::move(jobs)}}.dump(1, ' ', false, json::error_handler_t::replace) + "\n",
                                  fs::perms::owner_read | fs::perms::owner_write);
  ++writes_;
  // After a failure the state of the file is not relied on, so the next write reads it again.
  written_as_ = written ? identity(file_) : std::string();
  if (!written) diagnostic("Cannot write the job queue: " + written.error());
}

std::vector<json> JobQueue::take_over() {
  std::vector<json> taken;
  std::lock_guard lock(mutex_);
  {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return taken;
    // This lock has to end with the block: write_locked opens the folder anew, and its flock would
    // wait for this one forever.
    FolderLock turn(file_.parent_path());
    for (auto& record : read_locked()) {
      const std::string owner = record["owner"];
      if (owner == owner_ || owner_still_runs(owner)) continue;
      const std::string id = record["id"];
      // An id this host already uses is left alone, and that record stays in the file under its
      // old owner.
      if (mine_.contains(id)) continue;
      taken_.insert(owner + "\n" + id);
      written_as_.clear();  // the others' records are read again at the next write
      record["owner"] = owner_;
      mine_[id] = Kept{next_order_++, record};
      taken.push_back(std::move(record));
    }
  }
  // Rewrites the file with the taken records under this host's name before the caller gets them.
  if (!taken.empty()) write_locked();
  return taken;
}

void JobQueue::put(const std::string& id, json record) {
  std::lock_guard lock(mutex_);
  record["owner"] = owner_;
  auto found = mine_.find(id);
  // The order number is given at the first put only, so later updates keep the job's place.
  if (found == mine_.end()) found = mine_.emplace(id, Kept{next_order_++, {}}).first;
  found->second.record = std::move(record);
  write_locked();
}

void JobQueue::drop(const std::string& id) {
  std::lock_guard lock(mutex_);
  // An unknown id causes no write.
  if (mine_.erase(id) == 0) return;
  write_locked();
}

std::vector<fs::path> JobQueue::folders_left() const {
  std::vector<fs::path> folders;
  auto stored = read_data_file(file_);
  // A missing or damaged file gives an empty list and is left in place, unlike in read_locked.
  if (stored.state != DataFileRead::State::read) return folders;
  json parsed = json::parse(stored.bytes, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("jobs") || !parsed["jobs"].is_array()) return folders;
  for (const auto& record : parsed["jobs"]) {
    // The validity check comes first because the owner is then read as a string.
    if (!valid_record(record) || owner_still_runs(record["owner"].get<std::string>())) continue;
    if (!record.contains("folders") || !record["folders"].is_array()) continue;
    for (const auto& folder : record["folders"])
      if (folder.is_string()) folders.emplace_back(folder.get<std::string>());
  }
  return folders;
}

// Gives copies from memory without reading the file, sorted by order number rather than by id.
std::vector<json> JobQueue::records() const {
  std::lock_guard lock(mutex_);
  std::vector<const Kept*> own;
  for (const auto& [id, kept] : mine_) own.push_back(&kept);
  std::sort(own.begin(), own.end(), [](const Kept* a, const Kept* b) { return a->order < b->order; });
  std::vector<json> list;
  for (const Kept* kept : own) list.push_back(kept->record);
  return list;
}

std::uint64_t JobQueue::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace plenatrix
