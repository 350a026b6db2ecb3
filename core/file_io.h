// File reads and writes: every write that replaces a file goes to a new file that is renamed over the old one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// The mode of the files the host writes unless it says otherwise (before the process's umask): rw-r--r--.
inline constexpr std::filesystem::perms kRegularFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;

// Writes `bytes` to a temporary file beside `target`, flushes it and renames it over `target`.
// On failure nothing at `target` changes and the error is the system's text.
Status write_file_whole(const std::filesystem::path& target, std::string_view bytes,
                        std::filesystem::perms mode = kRegularFileMode);

// A file written in steps that takes the place of `target` only when complete: a new file beside `target`
// (named as write_file_whole names its temporary files, so remove_abandoned_temp_files knows it) that
// commit() flushes to the disk and renames over `target`. Until then `target` is untouched; a failed
// commit, or an object that goes without one, removes the new file.
class ReplacementFile {
 public:
  // Creates the new file with `mode` less the process's umask; the error is the system's text.
  static Result<ReplacementFile> create(const std::filesystem::path& target,
                                        std::filesystem::perms mode = kRegularFileMode);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  int fd() const { return fd_; }

  // Flushes, closes and renames the file over the target; the error is the system's text.
  Status commit();

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path temp, int fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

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

Result<std::string> read_file(const std::filesystem::path& path);

// Removes a work folder and everything in it; a failure leaves what could not be removed.
void remove_folder_quietly(const std::filesystem::path& folder);

// Removes what write_file_whole left behind when its process was ended in the middle of a write: the regular
// files of `folder` and of its direct subfolders named "<name>.tmp-<pid>-<stamp>" whose writing process no
// longer runs, or that nobody wrote to for an hour (the process number may have been given to another
// program since). A file another running instance is writing right now is left alone.
void remove_abandoned_temp_files(const std::filesystem::path& folder);

// True when `path` names a regular file (symbolic links followed). A local media path is checked with this
// before any tool opens it: a FIFO or a device would keep ffmpeg waiting for ever, and a folder is no medium.
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace plenatrix
