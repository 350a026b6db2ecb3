// Whole-file reads and writes, and files that replace their target through a temporary file and a rename.
#include "core/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// What write_file_whole appends to the target's name for its temporary file, before "<pid>-<stamp>".
constexpr std::string_view kTempMarker = ".tmp-";

// A temporary file untouched for this long is no write in progress, whoever holds its process number now.
constexpr auto kAbandonedAfter = std::chrono::hours(1);

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's process number of a name made by write_file_whole ("config.json.tmp-4242-1765700000000000000"),
// 0 for any other name.
pid_t temp_file_writer(std::string_view name) {
  auto marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker == 0) return 0;
  std::string_view rest = name.substr(marker + kTempMarker.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view pid_text = rest.substr(0, dash);
  if (!all_digits(pid_text) || !all_digits(rest.substr(dash + 1))) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return 0;
  return pid;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void remove_abandoned_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    pid_t writer = temp_file_writer(it->path().filename().native());
    std::error_code entry_ec;
    if (writer == 0 || !it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    auto written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    bool untouched = fs::file_time_type::clock::now() - written > kAbandonedAfter;
    if (process_runs(writer) && !untouched) continue;
    fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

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

ReplacementFile::ReplacementFile(fs::path target, fs::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)) {
  other.temp_.clear();
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, fs::perms mode) {
  auto temp = target;
  temp += std::string(kTempMarker) + std::to_string(getpid()) + "-" + std::to_string(job_stamp());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(std::strerror(errno));
  return ReplacementFile(target, std::move(temp), fd);
}

Status ReplacementFile::commit() {
  if (fd_ < 0 || temp_.empty()) return fail(std::strerror(EBADF));
  auto give_up = [&](int err) {
    discard();
    return fail(std::strerror(err));
  };
  if (::fsync(fd_) != 0) return give_up(errno);
  if (::close(std::exchange(fd_, -1)) != 0) return give_up(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return give_up(errno);
  temp_.clear();
  return Done{};
}

Result<ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  return ReadOnlyFile(fd);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(std::strerror(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Status write_file_whole(const std::filesystem::path& target, std::string_view bytes, std::filesystem::perms mode) {
  auto file = ReplacementFile::create(target, mode);
  if (!file) return file.failure();
  if (auto written = write_all(file->fd(), bytes); !written) return written;
  return file->commit();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail("read error");
  return content.str();
}

void remove_folder_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void remove_abandoned_temp_files(const fs::path& folder) {
  remove_abandoned_in(folder);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) remove_abandoned_in(it->path());
  }
}

bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace plenatrix
