// Writing the batch archive through the host's ZIP writer (stored entries), then the clean-up.
#include "batch_convert/batch_archive.h"

#include <algorithm>

#include "core/file_io.h"
#include "core/text.h"
#include "core/zip_writer.h"

namespace plenatrix {
namespace fs = std::filesystem;

// Works through the list file by file and ignores each error, so one file that cannot be removed
// does not keep the later ones from being tried.
void remove_batch_files(const std::vector<std::string>& files) {
  for (const auto& text : files) {
    fs::path file(text);
    std::error_code ignored;
    // symlink_status looks at the link itself, so a symbolic link whose target is gone still
    // counts as existing and is removed.
    if (fs::exists(fs::symlink_status(file, ignored))) fs::remove(file, ignored);
    fs::path folder = file.parent_path();
    // rfind with position 0 is a starts-with test. A file lying in a folder of another name loses
    // only itself, never its folder.
    if (folder.filename().string().rfind("vantorix_", 0) == 0) remove_folder_quietly(folder);
  }
}

std::string batch_archive_name(const std::optional<std::string>& requested) {
  if (requested) {
    // The command has refused a wish that is not one file name (check_file_name).
    std::string name = trim(*requested);
    if (!name.empty()) {
      // The length test comes first because size() - 4 would wrap around for a shorter name. The
      // comparison is case-sensitive: "mix" becomes "mix.zip", "mix.zip" stays, and "mix.ZIP"
      // becomes "mix.ZIP.zip".
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0) return name;
      return format_text("{}.zip", name);
    }
  }
  // Reached without a wish and also with one that is blank after trimming.
  return format_text("batch_{}.zip", local_timestamp("%H%M%S"));
}

std::string distinct_entry_name(const std::string& name, const std::vector<std::string>& taken) {
  auto is_taken = [&](const std::string& candidate) {
    return std::find(taken.begin(), taken.end(), candidate) != taken.end();
  };
  if (!is_taken(name)) return name;
  // An entry in a folder of the archive ("Playlist/01 - Title.mp3") keeps its folder.
  const auto slash = name.rfind('/');
  // Splitting after the last slash leaves only the file name to number: "Playlist/01 - Title.mp3"
  // gives "Playlist/", "01 - Title" and ".mp3", so a second one becomes "Playlist/01 - Title
  // (2).mp3".
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  fs::path path(name.substr(folder.size()));
  std::string stem = path.stem().string();
  std::string extension = path.extension().string();
  // Ends because `taken` is finite: with "a.mp3" and "a (2).mp3" taken, "a.mp3" becomes "a
  // (3).mp3".
  for (int n = 2;; ++n) {
    std::string candidate = folder + stem + " (" + std::to_string(n) + ")" + extension;
    if (!is_taken(candidate)) return candidate;
  }
}

Result<std::string> write_batch_archive(const std::vector<std::string>& files,
                                        const std::optional<std::string>& requested, const fs::path& folder,
                                        const std::function<void(std::int64_t, std::int64_t)>& written) {
  std::vector<ArchivedFile> archived;
  for (const auto& file : files) archived.push_back(ArchivedFile{file, {}});
  return write_batch_archive_entries(archived, requested, folder, written);
}

Result<std::string> write_batch_archive_entries(const std::vector<ArchivedFile>& archived,
                                                const std::optional<std::string>& requested, const fs::path& folder,
                                                const std::function<void(std::int64_t, std::int64_t)>& written) {
  // Keeps the order of `archived`, so one index serves both lists in the loop below.
  std::vector<std::string> files;
  for (const auto& file : archived) files.push_back(file.path);
  std::int64_t total = 0;
  std::int64_t stored = 0;
  for (const auto& text : files) {
    std::error_code ec;
    auto size = fs::file_size(text, ec);
    // A file whose size cannot be read adds nothing here; the total serves only the progress
    // callback, and the entry loop reports the real error.
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  std::string name = batch_archive_name(requested);
  // Stored entries below 4 GiB each; the archive gets the mode a new file gets (rw for all, less the umask).
  ZipOptions options;
  options.mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                 fs::perms::others_read | fs::perms::others_write;
  options.large_entries = false;
  auto zip = ZipWriter::create(folder / name, options);
  if (!zip) return fail("Failed to create zip file: {}", zip.error());

  std::vector<std::string> entry_names;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::string& text = files[index];
    fs::path file(text);
    if (!file.has_filename()) continue;
    // A name that is not valid UTF-8 is archived under its readable form rather than lost.
    std::string base = to_utf8_lossy(file.filename().string());
    // The name is converted and prefixed before the duplicate check, so two names that turn into
    // the same text still get distinct entries.
    if (!archived[index].folder.empty()) base = to_utf8_lossy(archived[index].folder) + "/" + base;

    auto input = ReadOnlyFile::open(file);
    if (!input) return fail("Failed to open temp file {}: {}", text, input.error());
    auto size = input->size();
    if (!size) return fail("Failed to write to zip: {}", size.error());

    std::string entry = distinct_entry_name(base, entry_names);
    if (auto started = zip->start_entry(entry, ZipMethod::stored); !started)
      return fail("Failed to start zip file entry: {}", started.error());
    if (auto copied = zip->write_entry_data(input->fd(), *size); !copied)
      return fail("Failed to write to zip: {}", copied.error());
    entry_names.push_back(std::move(entry));
    // Files of 100 and 300 bytes report (100, 400), then (400, 400).
    stored += static_cast<std::int64_t>(*size);
    if (written) written(stored, total);
  }

  // The sources are removed only after the commit succeeds; every earlier failure returns with
  // them still in place.
  if (auto committed = zip->commit(); !committed) return fail("Failed to finalize zip file: {}", committed.error());
  remove_batch_files(files);
  return name;
}

}  // namespace plenatrix
