// queue.json in the data folder: the unfinished top-level jobs of the hosts that use this data folder, each with
// the command and arguments that run it again, its state and what its work noted; written whole on every change
// of a job's state, so that a later start can take over the jobs of a host that was quit or killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace plenatrix {

inline constexpr const char* kQueueFileName = "queue.json";
// A file at the queue's name that is not a queue is kept under this name (numbered when it is taken).
inline constexpr const char* kDamagedQueueFileName = "queue.json.bad";

// A record is the job's object {"id", "command", "args", "kind", "title", "source", "stage", "paused",
// "notes", "folders", ...} to which the queue adds "owner": the owner text of the host that runs it
// (host_owner_text()). Records of other hosts in the file are kept as they are. Safe to use from any thread;
// hosts that share the file take turns through a lock on its folder.
class JobQueue {
 public:
  JobQueue(std::filesystem::path file, std::string owner);

  const std::filesystem::path& file() const { return file_; }

  // The records of hosts that no longer run, oldest first: from now on this host's (the file is written with
  // them as this host's before the return). A damaged file is kept aside first (queue.json.bad) and read as
  // empty.
  std::vector<nlohmann::json> take_over();

  // The job's record as it is now (a job hands over its records one at a time, in order). The file is written
  // before the return.
  void put(const std::string& id, nlohmann::json record);
  // The job has ended: its record goes.
  void drop(const std::string& id);

  // The work folders the records of hosts that no longer run keep, for a host that takes them over later
  // (read only: nothing is taken over).
  std::vector<std::filesystem::path> folders_left() const;

  // The records of this host, oldest first.
  std::vector<nlohmann::json> records() const;
  // How many times the file has been written.
  std::uint64_t writes() const;

 private:
  struct Kept {
    std::uint64_t order = 0;
    nlohmann::json record;
  };
  // Under mutex_: reads the others' records, writes everything whole.
  void write_locked();
  nlohmann::json read_locked();  // the file's list of records (the damaged file kept aside)

  std::filesystem::path file_;
  std::string owner_;
  mutable std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> mine_;
  // The records taken over ("<owner>\n<id>"): gone from the file with the next write.
  std::set<std::string> taken_;
  std::uint64_t next_order_ = 0;
  std::uint64_t writes_ = 0;
  // The other hosts' records as of this host's last write, and what the file was then (inode, size, change
  // time): while no other host has written since, they are not read again.
  nlohmann::json others_ = nlohmann::json::array();
  std::string written_as_;
};

}  // namespace plenatrix
