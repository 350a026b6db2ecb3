// Whole-file reads and writes; every write goes to a new file that is renamed over the old one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// rw-r--r--: what a file the host writes gets unless its caller asks for another mode.
inline constexpr std::filesystem::perms kRegularFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
// rwxr-xr-x: the mode of the tools and programs the host installs.
inline constexpr std::filesystem::perms kExecutableMode =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

// How a new file's mode is given: through the process's file mode mask like any new file (which may take
// bits away), or exactly, whatever the mask.
enum class ModeMask { applied, ignored };

// A file written in pieces beside its target and renamed over it at the end. Its temporary name is
// "<target>.tmp-<pid>-<stamp>", the name remove_abandoned_temp_files recognises. Dropped without a commit,
// or after a failed one, it leaves nothing behind and the target as it was.
class StagedFile {
 public:
  // Creates the new file (never opening an existing entry) with `mode`. Fails with the system's text.
  static Result<StagedFile> create(const std::filesystem::path& target, std::filesystem::perms mode = kRegularFileMode,
                                   ModeMask mask = ModeMask::applied);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();  // removes the new file unless it was committed

  // The open file, for a writer that writes through the descriptor itself; -1 once closed.
  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }

  Status write(std::string_view bytes);
  // Flushes the file to disk, closes it and renames it over the target (replacing the entry, never writing
  // through a link). A FIFO, device or socket at the target is left as it is: the commit fails with
  // "<target> is not a regular file" (a folder makes the rename fail). On failure the new file is removed and
  // the error is otherwise the system's text.
  Status commit();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Writes `bytes` to a StagedFile and commits it: on failure nothing at `target` changes and the error is the
// system's text. The mode goes through the process's file mode mask.
Status write_file_whole(const std::filesystem::path& target, std::string_view bytes,
                        std::filesystem::perms mode = kRegularFileMode);

// Places a symbolic link to `points_to` at `target`: a new link beside it, renamed over the entry. On failure
// the entry at `target` stays as it was and the error is the system's text.
Status place_symlink(const std::filesystem::path& target, const std::filesystem::path& points_to);

// A file opened for reading, closed with the object.
class ReadOnlyFile {
 public:
  // The error is the system's text.
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ~ReadOnlyFile();

  int fd() const { return fd_; }
  // The file's size now; the error is the system's text.
  Result<std::uint64_t> size() const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Writes all of `bytes` to `fd` (short writes and interruptions continued); the error is the system's text.
Status write_all(int fd, std::string_view bytes);

// What read_file fails with for a FIFO, a device, a socket or a folder.
inline constexpr const char* kNotRegularFileText = "not a regular file";

// The whole content of a regular file (symbolic links followed). The file is opened without waiting (a FIFO or a
// device at the name never keeps the caller waiting) and anything but a regular file is refused with
// kNotRegularFileText; other errors are the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// Removes a work folder and everything in it; a failure leaves what could not be removed.
void remove_folder_quietly(const std::filesystem::path& folder);

// Removes what a StagedFile left behind when its process was ended in the middle of a write: the regular
// files of `folder` and of its direct subfolders named "<name>.tmp-<pid>-<stamp>" whose writing process no
// longer runs, or that nobody wrote to for an hour (the process number may have been given to another
// program since). A file another running instance is writing right now is left alone.
void remove_abandoned_temp_files(const std::filesystem::path& folder);

// True when `path` names a regular file (symbolic links followed). A local media path is checked with this
// before any tool opens it: a FIFO or a device would keep ffmpeg waiting for ever, and a folder is no medium.
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace plenatrix
