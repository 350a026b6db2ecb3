// Writing the batch archive: a new file beside the target, renamed over it when complete, then the clean-up.
#include "batch_convert/batch_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "batch_convert/stored_zip.h"
#include "core/file_io.h"
#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// The archive being written: a new file in the target folder, renamed over the target when complete.
class ArchiveFile {
 public:
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) {
      std::error_code ignored;
      fs::remove(temp_, ignored);
    }
  }

  Status create(const fs::path& target) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return fail(std::strerror(errno));
    temp_ = pattern;
    return Done{};
  }

  int fd() const { return fd_; }

  // Gives the file a regular file's mode and moves it into place.
  Status commit(const fs::path& target) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return fail(std::strerror(errno));
    if (::rename(temp_.c_str(), target.c_str()) != 0) return fail(std::strerror(errno));
    temp_.clear();
    return Done{};
  }

 private:
  fs::path temp_;
  int fd_ = -1;
};

class InputFile {
 public:
  explicit InputFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void remove_batch_files(const std::vector<std::string>& files) {
  for (const auto& text : files) {
    fs::path file(text);
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(file, ignored))) fs::remove(file, ignored);
    fs::path folder = file.parent_path();
    if (folder.filename().string().rfind("vantorix_", 0) == 0) remove_folder_quietly(folder);
  }
}

std::string batch_archive_name(const std::optional<std::string>& requested) {
  if (requested) {
    std::string name = trim(*requested);
    // The name stays one file name in the download folder: a "/" cannot lead out of it.
    std::replace(name.begin(), name.end(), '/', '_');
    if (!name.empty()) {
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0) return name;
      return format_text("{}.zip", name);
    }
  }
  return format_text("batch_{}.zip", local_timestamp("%H%M%S"));
}

std::string distinct_entry_name(const std::string& name, const std::vector<std::string>& taken) {
  auto is_taken = [&](const std::string& candidate) {
    return std::find(taken.begin(), taken.end(), candidate) != taken.end();
  };
  if (!is_taken(name)) return name;
  fs::path path(name);
  std::string stem = path.stem().string();
  std::string extension = path.extension().string();
  for (int n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (!is_taken(candidate)) return candidate;
  }
}

Result<std::string> write_batch_archive(const std::vector<std::string>& files,
                                        const std::optional<std::string>& requested, const fs::path& folder) {
  std::string name = batch_archive_name(requested);
  fs::path target = folder / name;
  ArchiveFile archive;
  if (auto created = archive.create(target); !created) return fail("Failed to create zip file: {}", created.error());
  StoredZipWriter zip(archive.fd());

  std::vector<std::string> entry_names;
  for (const auto& text : files) {
    fs::path file(text);
    if (!file.has_filename()) continue;
    // A name that is not valid UTF-8 is archived under its readable form rather than lost.
    std::string base = to_utf8_lossy(file.filename().string());

    InputFile input(file);
    if (input.fd() < 0) return fail("Failed to open temp file {}: {}", text, std::strerror(errno));
    struct stat info {};
    if (::fstat(input.fd(), &info) != 0) return fail("Failed to write to zip: {}", std::strerror(errno));

    std::string entry = distinct_entry_name(base, entry_names);
    if (auto started = zip.start_entry(entry); !started)
      return fail("Failed to start zip file entry: {}", started.error());
    if (auto copied = zip.write_entry_data(input.fd(), static_cast<std::uint64_t>(info.st_size)); !copied)
      return fail("Failed to write to zip: {}", copied.error());
    entry_names.push_back(std::move(entry));
  }

  if (auto finished = zip.finish(); !finished) return fail("Failed to finalize zip file: {}", finished.error());
  if (auto committed = archive.commit(target); !committed)
    return fail("Failed to finalize zip file: {}", committed.error());
  remove_batch_files(files);
  return name;
}

}  // namespace plenatrix
