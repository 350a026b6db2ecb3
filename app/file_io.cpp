// Whole-file reads and writes through a temporary file and a rename.
#include "app/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/text.h"

namespace plenatrix {

// Replaces a file in one step: the bytes go to a new temporary file beside the target, are synced
// to disk, and only then is it renamed over the target, so a reader opens either the old content
// or the new. A failure after the temporary file is created unlinks it and returns the system's
// error text.
Status write_file_whole(const std::filesystem::path& target, std::string_view bytes, std::filesystem::perms mode) {
  auto temp = target;
  temp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(job_stamp());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(std::strerror(errno));
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  };
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop continues from the count reached.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  // give_up is not used from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    // Saved first, since unlink may overwrite errno.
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

}  // namespace plenatrix
