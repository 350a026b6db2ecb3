// The slice codec table, ffmpeg number texts, output names, name reservation and unique work folders.
#include "smart_cutter/slice_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file_names.h"
#include "core/media_formats.h"
#include "core/text.h"
#include "core/work_area.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Turns the cutter's options into ffmpeg arguments and output names, and claims those names on
// disk. Numbers are judged in the rounded text form that ffmpeg receives, and blank or missing
// names fall back to defaults. An output name is claimed by creating an empty file; the caller
// then writes over it and ends with keep_reserved_name on success or release_if_empty on failure.
// Folders are claimed in a similar way, by creating them under the first free number.
std::string fixed(double value, int decimals) {
  // Wide enough for the largest finite double, which has 309 digits before the point, plus sign,
  // point and the decimals used here.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::string seconds_text(double seconds) { return fixed(seconds, 3); }

bool is_unity_volume(double volume) { return std::fabs(volume - 1.0) <= 0.01; }

std::string volume_filter(double volume) { return "volume=" + fixed(volume, 2); }

std::vector<std::string> slice_codec_args(std::string_view media_type, std::string_view extension, double volume) {
  std::optional<std::string> filter;
  // Near-unity volumes get no filter: 1.005 leaves the sound as it is, 1.5 gives "volume=1.50".
  if (!is_unity_volume(volume)) filter = volume_filter(volume);
  return encoder_settings(media_type == "audio" ? EncoderUse::SliceAudio : EncoderUse::SliceVideo, extension, filter);
}

bool is_cut_range(double start, double duration) {
  // Reads back the rounded text, so the test applies to what ffmpeg will see: a duration of 0.0004
  // becomes "0.000" and is refused. NaN and infinity fail the finite test.
  double start_given = std::strtod(seconds_text(start).c_str(), nullptr);
  double duration_given = std::strtod(seconds_text(duration).c_str(), nullptr);
  return std::isfinite(start_given) && start_given >= 0 && std::isfinite(duration_given) && duration_given > 0;
}

// Text that the lossy conversion has to alter is not valid UTF-8; unchanged text is.
bool is_valid_text(std::string_view bytes) { return to_utf8_lossy(bytes) == bytes; }

Status check_custom_names(const std::optional<std::string>& custom_name,
                          const std::optional<std::string>& custom_format) {
  for (const auto& given : {custom_name, custom_format})
    if (given)
      if (auto checked = check_file_name(trim(*given)); !checked) return checked;
  return Done{};
}

std::string slice_base_name(const std::optional<std::string>& custom_name, const fs::path& input) {
  if (custom_name) {
    std::string name = trim(*custom_name);
    // A name of blanks trims to nothing and falls through to the input's stem; "cut" is the last
    // resort, for a stem that is empty or not valid text.
    if (!name.empty()) return name;
  }
  std::string stem = input.stem().string();
  if (!stem.empty() && is_valid_text(stem)) return stem;
  return "cut";
}

std::string slice_extension(const std::optional<std::string>& custom_format, std::string_view media_type) {
  if (custom_format) {
    std::string ext = to_lower_ascii(trim(*custom_format));
    if (!ext.empty()) return ext;
  }
  return default_target_format(media_type == "audio" ? "audio" : "video");
}

// The callback must give a different name for each number, since a taken name is passed over by
// asking for the next.
ChosenName reserve_free_name(const fs::path& folder, const std::function<std::string(unsigned)>& name_for) {
  for (unsigned n = 0;; ++n) {
    fs::path candidate = folder / name_for(n);
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling symlink also counts as taken.
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    // O_EXCL makes test and creation one step: if another process takes the name after the check
    // above, this fails with EEXIST and the next number is tried.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return ChosenName{candidate, true, record_reserved_output(candidate)};
    }
    if (errno == EEXIST) continue;
    // Other errors, such as a missing folder, would likely recur for each number, so the loop
    // stops and hands back the name unreserved.
    return ChosenName{candidate, false, {}};
  }
}

void release_if_empty(const ChosenName& chosen) {
  if (!chosen.reserved) return;
  std::error_code ec;
  auto status = fs::symlink_status(chosen.path, ec);
  // Removes the placeholder while it is still an empty regular file; a file that has received
  // bytes stays. The record is dropped in both cases.
  if (!ec && fs::is_regular_file(status) && fs::file_size(chosen.path, ec) == 0 && !ec) fs::remove(chosen.path, ec);
  forget_reserved_output(chosen.record);
}

void keep_reserved_name(const ChosenName& chosen) { forget_reserved_output(chosen.record); }

Result<fs::path> create_unique_folder(const fs::path& parent, const std::string& name) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  for (unsigned n = 0;; ++n) {
    fs::path candidate = parent / (n == 0 ? name : name + "_" + std::to_string(n));
    // True means this call made the folder, so the caller owns it and may delete it whole on
    // failure.
    if (fs::create_directory(candidate, ec)) return candidate;
    // A name that exists already (as a folder: no error; as anything else: "file exists") is skipped.
    if (ec && ec != std::errc::file_exists) return fail(ec.message());
  }
}

}  // namespace plenatrix
