// Whole-file reads and writes through a temporary file and a rename.
#include "core/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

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

Status write_file_whole(const std::filesystem::path& target, std::string_view bytes, std::filesystem::perms mode) {
  auto temp = target;
  temp += std::string(kTempMarker) + std::to_string(getpid()) + "-" + std::to_string(job_stamp());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(std::strerror(errno));
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  };
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  return Done{};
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
