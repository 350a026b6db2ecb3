// Whole-file reads and writes, and staged files: a new file beside the target, fsync, rename; removal on failure.
#include "core/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// What a StagedFile appends to the target's name for its temporary file, before "<pid>-<stamp>".
constexpr std::string_view kTempMarker = ".tmp-";

// A temporary file untouched for this long is no write in progress, whoever holds its process number now.
constexpr auto kAbandonedAfter = std::chrono::hours(1);

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's process number of a name made by a StagedFile ("config.json.tmp-4242-1765700000000000000"),
// 0 for any other name.
pid_t temp_file_writer(std::string_view name) {
  // Searched from the end, because the target's own name may contain the marker too. A marker at
  // position 0 leaves no target name, so such a file is not taken for a staged one.
  auto marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker == 0) return 0;
  std::string_view rest = name.substr(marker + kTempMarker.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view pid_text = rest.substr(0, dash);
  if (!all_digits(pid_text) || !all_digits(rest.substr(dash + 1))) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // A number too large for pid_t is refused, and so is 0, which is this function's answer for a
  // foreign name and would make kill address the caller's own process group.
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return 0;
  return pid;
}

// "<target>.tmp-<pid>-<stamp>": unique to this write, and recognisable by remove_abandoned_temp_files.
fs::path temp_name_for(const fs::path& target) {
  // The temporary file lies in the target's folder, hence normally on the same file system, which
  // rename needs to replace the target in one step.
  auto temp = target;
  temp += std::string(kTempMarker) + std::to_string(::getpid()) + "-" + std::to_string(job_stamp());
  return temp;
}

// Signal 0 delivers nothing and just probes for the process. EPERM means that it exists but
// belongs to someone else, so it counts as running.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Goes through one folder without descending. A folder that cannot be opened or read further ends
// the loop quietly, and an entry that fails is skipped.
void remove_abandoned_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    pid_t writer = temp_file_writer(it->path().filename().native());
    std::error_code entry_ec;
    // is_regular_file follows links, so the symlink test is needed to leave links alone.
    if (writer == 0 || !it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    auto written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    bool untouched = fs::file_time_type::clock::now() - written > kAbandonedAfter;
    // A file stays if its writer's number is in use and it was written within the last hour. A
    // dead writer's file goes at once; one that is two hours old goes even if its number is in
    // use, since the system hands process numbers out again.
    if (process_runs(writer) && !untouched) continue;
    fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

Result<StagedFile> StagedFile::create(const fs::path& target, fs::perms mode, ModeMask mask) {
  auto temp = temp_name_for(target);
  const auto bits = static_cast<mode_t>(mode);
  // O_EXCL makes an existing file or link at the temporary name an error instead of something to
  // write into. The umask applies to the mode here: 0666 under umask 022 gives 0644.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits);
  if (fd < 0) return fail(std::strerror(errno));
  // fchmod is not subject to the umask, so the file gets exactly the bits asked for.
  if (mask == ModeMask::ignored && ::fchmod(fd, bits) != 0) {
    // Saved first, because close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  return StagedFile(target, std::move(temp), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_), committed_(other.committed_) {
  // Without these two lines the moved-from object's destructor would close the descriptor and
  // delete the temporary file that the new object now owns.
  other.fd_ = -1;
  other.committed_ = true;  // the moved-from object owns nothing
}

// Leaving scope without a successful commit drops the temporary file, and the target keeps its old
// content.
StagedFile::~StagedFile() {
  if (!committed_) discard();
}

// Also works after commit has closed the descriptor: fd_ is -1 then, and the file is just
// unlinked. Setting committed_ keeps the destructor from doing it again.
void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  committed_ = true;
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On failure the bytes already written stay in the file.
Status write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return Done{};
}

Status StagedFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("the file is already closed");
  return write_all(fd_, bytes);
}

// The order matters: the data is synced before the rename, so that after a crash the target's name
// does not stand for content that had not reached the disk. The first error is kept and prevents
// the rename. Either way the descriptor is closed afterwards, and a second commit or write is
// refused.
Status StagedFile::commit() {
  if (fd_ < 0) return fail("the file is already closed");
  int err = 0;
  if (::fsync(fd_) != 0) err = errno;
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  struct stat existing {};
  // rename would replace a FIFO, device or socket with a plain file, so these are refused. lstat
  // looks at the name itself: a symbolic link is not followed, and the rename replaces the link,
  // not what it points to.
  if (err == 0 && ::lstat(target_.c_str(), &existing) == 0 &&
      (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode) || S_ISBLK(existing.st_mode) ||
       S_ISSOCK(existing.st_mode))) {
    discard();
    return fail(target_.string() + " is " + kNotRegularFileText);
  }
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) {
    discard();
    return fail(std::strerror(err));
  }
  committed_ = true;
  return Done{};
}

Status write_file_whole(const fs::path& target, std::string_view bytes, fs::perms mode) {
  auto file = StagedFile::create(target, mode);
  if (!file) return file.failure();
  // Returning early is enough here, as the destructor of `file` removes the temporary file.
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

// symlink fails when the name is taken, so the link is made under a temporary name and renamed
// over the target. `points_to` is stored as given and need not exist; a relative one is resolved
// from the target's folder.
Status place_symlink(const fs::path& target, const fs::path& points_to) {
  auto temp = temp_name_for(target);
  if (::symlink(points_to.c_str(), temp.c_str()) != 0) return fail(std::strerror(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  return Done{};
}

Result<ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  return ReadOnlyFile(fd);
}

// The source is left with -1, so the descriptor is closed once, by its new owner.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(std::strerror(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one; fstat then tells what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asks about the opened descriptor, not the path, so the answer holds even if the name is
  // replaced in the meantime.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(kNotRegularFileText);
  std::string content;
  // The size is just a hint for the allocation. Reading goes on to the end of the file, so one
  // that grows meanwhile, or that reports size 0 as those in /proc do, is still read in full.
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

void remove_folder_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Covers the folder and its direct subfolders, no deeper. Linked subfolders are skipped, because
// is_directory follows links and the cleaning would otherwise reach outside the folder.
void remove_abandoned_temp_files(const fs::path& folder) {
  remove_abandoned_in(folder);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) remove_abandoned_in(it->path());
  }
}

// Follows links, so a link to a regular file counts; a missing entry or a failed lookup gives
// false.
bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace plenatrix
