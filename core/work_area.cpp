// Private work parents (checked through the opened folder, never through a link), marked work folders, records
// of reserved outputs, and the start-up removal of what ended hosts left.
#include "core/work_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "core/file_io.h"
#include "core/folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

constexpr const char* kReservedFolderName = "reserved";
constexpr const char* kMarkerWord = "plenatrix-owner";

std::mutex fallback_mutex;
std::map<std::string, fs::path> fallbacks;  // fixed work parent → the private stand-in this process uses
std::atomic<unsigned> record_counter{0};
std::mutex making_mutex;
bool making_stopped = false;  // the host is ending: no work folder is made any more

// Field 22 of /proc/<pid>/stat (the start time in clock ticks after boot) and whether the process is a zombie.
struct ProcessStart {
  std::uint64_t started = 0;
  bool zombie = false;
};

std::optional<ProcessStart> process_start(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  ProcessStart found;
  char state = '?';
  rest >> state;
  std::string skipped;
  for (int field = 4; field < 22; ++field) rest >> skipped;
  rest >> found.started;
  if (!rest) return std::nullopt;
  found.zombie = state == 'Z' || state == 'X';
  return found;
}

// Opens `path` as a folder without following a link in its last step.
int open_folder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// A real folder owned by this user that neither group nor others may write to; set to mode 0700 then (a
// folder only its owner could write to holds nothing anyone else placed).
bool make_private(const fs::path& path) {
  int fd = open_folder(path);
  if (fd < 0) return false;
  struct stat st {};
  bool usable = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (usable && (st.st_mode & 07777) != S_IRWXU) usable = ::fchmod(fd, S_IRWXU) == 0;
  ::close(fd);
  return usable;
}

// A real folder owned by this user (a link or another user's folder is never looked into).
bool own_folder(int parent, const char* name) {
  struct stat st {};
  return ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Writes this host's owner marker into the folder `folder` (exclusively, never through a link).
bool write_marker(const fs::path& folder) {
  int fd = ::open((folder / kOwnerMarkerName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = static_cast<bool>(write_all(fd, host_owner_text()));
  ::close(fd);
  return written;
}

// The owner marker's text in the subfolder `name` of the open folder `parent`; empty when there is none
// (the marker must be a regular file, not a link).
std::string marker_in(int parent, const char* name) {
  int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return {};
  int fd = ::openat(folder, kOwnerMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(folder);
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 256) {
    char buffer[256];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

using MarkedFolderChoice = std::function<bool(const std::string& marker, const fs::path& folder)>;

// Removes the marked subfolders of `parent` that `chosen` picks.
void remove_marked_folders_in(const fs::path& parent, const MarkedFolderChoice& chosen) {
  int dir = open_folder(parent);
  if (dir < 0) return;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  for (const auto& name : names) {
    if (!own_folder(dir, name.c_str())) continue;
    std::string marker = marker_in(dir, name.c_str());
    if (marker.empty() || !chosen(marker, parent / name)) continue;
    remove_folder_quietly(parent / name);
  }
  ::close(dir);
}

// The marked folders directly in the system temporary folder (a batch's job folders, the private stand-ins of
// work parents), then those in the work parents `parent_names` and in their stand-ins.
void remove_marked_work(const std::vector<std::string>& parent_names, const MarkedFolderChoice& chosen) {
  const fs::path base = system_temp_folder();
  const std::string stand_in_infix = "-" + std::to_string(::geteuid()) + "-";
  // One look through the temporary folder finds the fixed work parents and their private stand-ins.
  auto is_parent = [&](const std::string& entry) {
    for (const auto& name : parent_names)
      if (entry == name || entry.starts_with(name + stand_in_infix)) return true;
    return false;
  };
  std::vector<fs::path> parents;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
    if (is_parent(it->path().filename().string()) && make_private(it->path())) parents.push_back(it->path());
  for (const auto& parent : parents) remove_marked_folders_in(parent, chosen);
  remove_marked_folders_in(base, chosen);
}

void remove_abandoned_reservations() {
  const fs::path records = data_folder() / kReservedFolderName;
  if (!make_private(records)) return;
  std::error_code ec;
  for (fs::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    std::ifstream in(it->path());
    std::string owner, path;
    std::uint64_t device = 0, inode = 0;
    if (!std::getline(in, owner) || !std::getline(in, path) || !(in >> device >> inode)) continue;
    if (owner_still_runs(owner)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_dev == device &&
        st.st_ino == inode)
      ::unlink(path.c_str());
    fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

fs::path system_temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : base;
}

fs::path private_temp_folder(const std::string& name) {
  const fs::path base = system_temp_folder();
  const fs::path fixed = base / name;
  std::lock_guard lock(fallback_mutex);
  // Once a stand-in is chosen it stays this process's folder; only when it is gone is the fixed name judged again.
  if (auto known = fallbacks.find(fixed.string()); known != fallbacks.end()) {
    if (make_private(known->second)) return known->second;
    fallbacks.erase(known);
  }
  ::mkdir(fixed.c_str(), S_IRWXU);  // a failure (it exists, in whatever form) is judged by the check
  if (make_private(fixed)) return fixed;
  std::string pattern = (base / (name + "-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
  // Nowhere private: a path under /dev/null, where nothing can ever be made, so that every write there fails.
  if (::mkdtemp(pattern.data()) == nullptr) return fs::path("/dev/null") / name;
  fs::path made(pattern);
  write_marker(made);
  fallbacks[fixed.string()] = made;
  return made;
}

Result<fs::path> make_work_folder(const fs::path& parent, const std::string& name) {
  // Under the lock a folder is made and marked whole, or not at all once the host is ending.
  std::lock_guard lock(making_mutex);
  if (making_stopped) return fail(ErrorCode::Cancelled, "Cancelled");
  for (unsigned n = 0;; ++n) {
    fs::path candidate = parent / (n == 0 ? name : name + "_" + std::to_string(n));
    if (::mkdir(candidate.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      return fail(std::error_code(errno, std::generic_category()).message());
    }
    ::chmod(candidate.c_str(), S_IRWXU);  // whatever the file mode mask took away
    if (!write_marker(candidate)) {
      int saved = errno;
      remove_folder_quietly(candidate);
      return fail(std::error_code(saved, std::generic_category()).message());
    }
    return candidate;
  }
}

bool adopt_work_folder(const fs::path& folder) {
  int parent = open_folder(folder.parent_path());
  if (parent < 0) return false;
  const std::string name = folder.filename().string();
  std::string marker = own_folder(parent, name.c_str()) ? marker_in(parent, name.c_str()) : std::string();
  ::close(parent);
  if (marker.empty()) return false;
  if (marker == host_owner_text()) return true;
  if (owner_still_runs(marker)) return false;
  std::error_code ec;
  fs::remove(folder / kOwnerMarkerName, ec);
  return write_marker(folder);
}

std::string host_owner_text() {
  static const std::string text = [] {
    auto self = process_start(::getpid());
    return std::string(kMarkerWord) + " " + std::to_string(::getpid()) + " " +
           std::to_string(self ? self->started : 0) + "\n";
  }();
  return text;
}

bool owner_still_runs(const std::string& marker_text) {
  std::istringstream in(marker_text);
  std::string word;
  long pid = 0;
  std::uint64_t started = 0;
  if (!(in >> word >> pid >> started) || word != kMarkerWord || pid <= 0) return true;
  auto now = process_start(pid);
  return now && !now->zombie && now->started == started;
}

fs::path record_reserved_output(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  // The records folder must be this user's alone (without a home folder the data folder is the shared
  // temporary folder, where the name may have been planted): else the reservation goes unrecorded.
  const fs::path records = data_folder() / kReservedFolderName;
  std::error_code ec;
  fs::create_directories(records, ec);
  if (!make_private(records)) return {};
  std::string owner = host_owner_text();
  std::istringstream words(owner);
  std::string word, pid, started;
  words >> word >> pid >> started;
  const fs::path record = records / (pid + "-" + started + "-" + std::to_string(record_counter++));
  int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  bool written = static_cast<bool>(
      write_all(fd, owner + file.string() + "\n" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n"));
  ::close(fd);
  if (!written) {
    fs::remove(record, ec);
    return {};
  }
  return record;
}

void forget_reserved_output(const fs::path& record) {
  if (record.empty()) return;
  std::error_code ec;
  fs::remove(record, ec);
}

// Whether `folder` is one of `kept`, or holds one.
bool holds_kept(const fs::path& folder, const std::vector<fs::path>& kept) {
  for (const auto& keep : kept) {
    auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), keep.begin(), keep.end());
    if (end == folder.end()) return true;
  }
  return false;
}

void remove_abandoned_work(const std::vector<std::string>& parent_names, const std::vector<fs::path>& spared) {
  remove_marked_work(parent_names, [&](const std::string& marker, const fs::path& folder) {
    return !owner_still_runs(marker) && !holds_kept(folder, spared);
  });
  remove_abandoned_reservations();
}

void stop_making_work_folders() {
  std::lock_guard lock(making_mutex);
  making_stopped = true;
}

void remove_work_of_this_host(const std::vector<fs::path>& kept) {
  const std::string mine = host_owner_text();
  remove_marked_work({kTempWorkName, kBulkSliceWorkName, kPeakJobsWorkName},
                     [&](const std::string& marker, const fs::path& folder) {
                       // A folder kept for resuming (or one holding it) stays.
                       return marker == mine && !holds_kept(folder, kept);
                     });
}

}  // namespace plenatrix
