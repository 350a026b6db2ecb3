// Writing the batch archive with libzip: a new file beside the target, renamed over it when complete.
#include "batch_convert/batch_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint16_t kDosTimeMidnight = 0;
constexpr std::uint32_t kRegularFile0644 = 0100644;
constexpr std::uintmax_t kLargestEntry = 0xFFFFFFFEu;  // entries must stay below 4 GiB (no ZIP64)

std::string libzip_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// The archive being written: a temporary file in the target folder until it is complete.
class ArchiveFile {
 public:
  ~ArchiveFile() {
    if (archive_ != nullptr) zip_discard(archive_);
    if (!temp_.empty()) {
      std::error_code ignored;
      fs::remove(temp_, ignored);
    }
  }

  Result<Done> create(const fs::path& target) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail(std::strerror(errno));
    ::close(fd);
    temp_ = pattern;
    int error = 0;
    archive_ = zip_open(temp_.c_str(), ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) {
      zip_error_t details;
      zip_error_init_with_code(&details, error);
      std::string text = zip_error_strerror(&details);
      zip_error_fini(&details);
      return fail(text);
    }
    return Done{};
  }

  zip_t* get() { return archive_; }

  // Writes the central directory, gives the file a regular file's mode and moves it into place.
  Result<Done> finish(const fs::path& target, bool& write_failure) {
    if (zip_close(archive_) != 0) {
      int code = zip_error_code_zip(zip_get_error(archive_));
      write_failure = code == ZIP_ER_READ || code == ZIP_ER_WRITE;
      return fail(libzip_error(archive_));
    }
    archive_ = nullptr;
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp_.c_str(), 0666 & ~mask);
    if (::rename(temp_.c_str(), target.c_str()) != 0) {
      write_failure = false;
      return fail(std::strerror(errno));
    }
    temp_.clear();
    return Done{};
  }

 private:
  fs::path temp_;
  zip_t* archive_ = nullptr;
};

void clean_up(const std::vector<std::string>& files) {
  for (const auto& text : files) {
    fs::path file(text);
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(file, ignored))) fs::remove(file, ignored);
    fs::path folder = file.parent_path();
    if (folder.filename().string().rfind("vantorix_", 0) == 0) fs::remove_all(folder, ignored);
  }
}

}  // namespace

std::string batch_archive_name(const std::optional<std::string>& requested) {
  if (requested) {
    std::string name = trim(*requested);
    // The name stays one file name in the download folder: a "/" cannot lead out of it.
    std::replace(name.begin(), name.end(), '/', '_');
    if (!name.empty()) {
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0) return name;
      return fill("{}.zip", {name});
    }
  }
  return fill("batch_{}.zip", {local_timestamp("%H%M%S")});
}

std::string distinct_entry_name(const std::string& name, const std::vector<std::string>& taken) {
  auto is_taken = [&](const std::string& candidate) { return std::find(taken.begin(), taken.end(), candidate) != taken.end(); };
  if (!is_taken(name)) return name;
  fs::path path(name);
  std::string stem = path.stem().string();
  std::string extension = path.extension().string();
  for (int n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (!is_taken(candidate)) return candidate;
  }
}

Result<std::string> write_batch_archive(const std::vector<std::string>& files, const std::optional<std::string>& requested,
                                        const fs::path& folder) {
  std::string name = batch_archive_name(requested);
  fs::path target = folder / name;
  ArchiveFile archive;
  if (auto created = archive.create(target); !created) return fail("Failed to create zip file: {}", {created.error()});

  std::vector<std::string> entry_names;
  for (const auto& text : files) {
    fs::path file(text);
    if (!file.has_filename()) continue;
    // A name that is not valid UTF-8 is archived under its readable form rather than lost.
    std::string base = to_utf8_lossy(file.filename().string());

    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Failed to open temp file {}: {}", {text, std::strerror(errno)});
    struct stat info {};
    int stat_result = ::fstat(fd, &info);
    int stat_errno = errno;
    ::close(fd);
    if (stat_result != 0) return fail("Failed to write to zip: {}", {std::strerror(stat_errno)});
    if (static_cast<std::uintmax_t>(info.st_size) > kLargestEntry)
      return fail("Failed to write to zip: {}", {"the file is too large for a ZIP archive without ZIP64"});

    std::string entry = distinct_entry_name(base, entry_names);
    zip_source_t* source = zip_source_file(archive.get(), file.c_str(), 0, -1);
    if (source == nullptr) return fail("Failed to start zip file entry: {}", {libzip_error(archive.get())});
    zip_int64_t index = zip_file_add(archive.get(), entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail("Failed to start zip file entry: {}", {libzip_error(archive.get())});
    }
    auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_dostime(archive.get(), at, kDosTimeMidnight, kDosDate1980, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX, kRegularFile0644 << 16) != 0)
      return fail("Failed to start zip file entry: {}", {libzip_error(archive.get())});
    entry_names.push_back(std::move(entry));
  }

  bool write_failure = false;
  if (auto finished = archive.finish(target, write_failure); !finished) {
    if (write_failure) return fail("Failed to write to zip: {}", {finished.error()});
    return fail("Failed to finalize zip file: {}", {finished.error()});
  }
  clean_up(files);
  return name;
}

}  // namespace plenatrix
