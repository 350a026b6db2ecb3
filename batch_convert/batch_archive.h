// The batch archive: every produced file stored flat in one ZIP in the download folder, then cleaned up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace plenatrix {

// The archive's file name: the trimmed wish (with ".zip" appended unless it already ends so), which the
// command has checked to be one file name, or "batch_HHMMSS.zip" from the local time when there is none.
std::string batch_archive_name(const std::optional<std::string>& requested);

// An entry name not yet in `taken`: the name itself, else "stem (2).ext", "stem (3).ext", ...
std::string distinct_entry_name(const std::string& name, const std::vector<std::string>& taken);

// Removes the produced files and their "vantorix_" job folders (a failure leaves what could not be removed).
void remove_batch_files(const std::vector<std::string>& files);

// A file to archive and the folder it goes into inside the archive (empty: at the top; a playlist's name).
struct ArchivedFile {
  std::string path;
  std::string folder;
};

// Writes the archive (stored entries in list order, dated 1980-01-01 00:00:00, mode 0644, each below 4 GiB)
// whole into `folder`; after success removes the files and their "vantorix_" job folders. Returns the file name.
// `written`, when given, hears the bytes stored so far and the bytes to store after each entry.
Result<std::string> write_batch_archive(
    const std::vector<std::string>& files, const std::optional<std::string>& requested,
    const std::filesystem::path& folder,
    const std::function<void(std::int64_t stored, std::int64_t total)>& written = nullptr);
// The same with each file's folder in the archive: "<folder>/<file name>" (distinct as above).
Result<std::string> write_batch_archive_entries(
    const std::vector<ArchivedFile>& files, const std::optional<std::string>& requested,
    const std::filesystem::path& folder,
    const std::function<void(std::int64_t stored, std::int64_t total)>& written = nullptr);

}  // namespace plenatrix
