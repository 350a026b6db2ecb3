// Staged files: O_EXCL creation beside the target, explicit mode, fsync, rename; removal on every failure.
#include "options/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/text.h"

namespace plenatrix {

Result<StagedFile> StagedFile::create(const std::filesystem::path& target, mode_t mode) {
  // Kept in the target's folder because rename works within one file system. For target plenatrix
  // and process 4321 the name is .plenatrix.part-4321- plus the stamp.
  auto temp = target.parent_path() / ("." + target.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(job_stamp()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(std::strerror(errno));
  if (::fchmod(fd, mode) != 0) {  // the mode must not depend on the umask
    // Saved first, since close and unlink can overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  return StagedFile(target, std::move(temp), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_), committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;  // the moved-from object owns nothing
}

StagedFile::~StagedFile() {
  if (!committed_) discard();
}

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  // Nothing is left to clean up, so the destructor must not run this again.
  committed_ = true;
}

Status StagedFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("the file is already closed");
  std::size_t written = 0;
  // A write may take fewer bytes than asked: of 8192 bytes, 5000 taken leaves 3192 for the next
  // round.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return Done{};
}

Status StagedFile::commit() {
  if (fd_ < 0) return fail("the file is already closed");
  int err = 0;
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd_) != 0) err = errno;
  if (::close(fd_) != 0 && err == 0) err = errno;
  // Cleared even when close fails, because Linux has released the descriptor by then; discard must
  // not close it again.
  fd_ = -1;
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) {
    discard();
    return fail(std::strerror(err));
  }
  committed_ = true;
  return Done{};
}

}  // namespace plenatrix
