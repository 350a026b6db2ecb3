// A file written in pieces beside its target and renamed over it at the end; dropped unfinished, it leaves nothing.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

class StagedFile {
 public:
  // Creates a new, uniquely named file in the target's folder with `mode`. Fails with the system's text.
  static Result<StagedFile> create(const std::filesystem::path& target, mode_t mode);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();  // removes the new file unless it was committed

  Status write(std::string_view bytes);
  // Flushes, closes and renames the new file over the target (replacing an entry, never writing through a link).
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

}  // namespace plenatrix
