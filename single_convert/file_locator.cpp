// The four-stage search for the file yt-dlp produced.
#include "single_convert/file_locator.h"

#include <chrono>
#include <vector>

#include "core/media_formats.h"
#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// The search turns yt-dlp's output into lines and tries four stages in turn, from the most direct
// evidence to a guess. The first three read names out of the text and accept one only if it exists
// on disk; the last ignores the text and goes by file times in the output folder. The first hit
// ends the search, so the order of the stages decides which file is reported. The lines are views
// into the caller's text, which must outlive them.
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line may lack a newline. "a\nb" and "a\nb\n" both give two lines, while an empty
    // line in the middle is kept as an empty view.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

// An empty path or a failed lookup counts as absent. exists follows links, so a link whose target
// is gone does not count either.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

std::string strip_chars(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return std::string(text);
}

// Stage 1: the line "--print after_move:filepath" makes yt-dlp write.
std::optional<fs::path> printed_path(const std::vector<std::string_view>& lines) {
  // Read from the end, so that the last printed path that exists wins over earlier ones.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string text = trim(unquote(trim(*it)));
    fs::path candidate(text);
    // Only absolute paths count; a relative word would be looked up in the host's current folder
    // and could match an unrelated file.
    if (!text.empty() && candidate.is_absolute() && entry_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Stage 2: yt-dlp's own messages naming the file.
std::optional<fs::path> message_path(const std::vector<std::string_view>& lines) {
  constexpr std::string_view kDestination = "Destination: ";
  constexpr std::string_view kMerging = "Merging formats into \"";
  constexpr std::string_view kAlready = "has already been downloaded";
  constexpr std::string_view kDownloadTag = "[download] ";
  constexpr std::string_view kAlreadyTail = " has already been downloaded";
  // Read from the start. A named file that no longer exists is passed over, and the search goes on
  // with the next message.
  for (std::string_view line : lines) {
    if (auto pos = line.find(kDestination); pos != std::string_view::npos) {
      fs::path candidate(trim(line.substr(pos + kDestination.size())));
      if (entry_exists(candidate)) return candidate;
    }
    if (auto pos = line.find(kMerging); pos != std::string_view::npos) {
      std::string_view rest = line.substr(pos + kMerging.size());
      while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
      fs::path candidate(trim(rest));
      if (entry_exists(candidate)) return candidate;
    }
    if (line.find(kAlready) != std::string_view::npos) {
      auto tag = line.find(kDownloadTag);
      auto tail = line.find(kAlreadyTail);
      std::string text;
      if (tag != std::string_view::npos && tail != std::string_view::npos) {
        size_t begin = tag + kDownloadTag.size();
        // In "[download] has already been downloaded" the tail begins at 10, before the tag ends
        // at 11. Without this test the unsigned difference would wrap; here text stays empty and
        // is rejected below.
        if (tail >= begin) text = unquote(trim(line.substr(begin, tail - begin)));
      } else {
        // Without both markers, the phrase and any leading tags are cut away and what remains is
        // tried as the path.
        std::string rest(line);
        for (size_t at; (at = rest.find(kAlready)) != std::string::npos;) rest.erase(at, kAlready.size());
        std::string_view view(rest);
        while (view.substr(0, 10) == "[download]") view.remove_prefix(10);
        text = unquote(trim(view));
      }
      fs::path candidate(text);
      if (entry_exists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Stage 3: any word that looks like a media file name, looked up in the output folder.
std::optional<fs::path> media_word(const std::vector<std::string_view>& lines, const fs::path& output_folder) {
  static const std::vector<std::string> kExtensions = media_extensions_with(MediaUse::LocatedOutput);
  for (std::string_view line : lines) {
    for (std::string_view word : ascii_words(line)) {
      std::string piece = unquote(word);
      bool media = false;
      for (const auto& extension : kExtensions) media = media || ends_with(piece, "." + extension);
      if (!media) continue;
      // An absolute piece replaces the folder when joined, so it is tested as it stands. For
      // "sub/a.mp4" the folder is searched for "sub/a.mp4" first, then for plain "a.mp4".
      fs::path joined = output_folder / piece;
      if (entry_exists(joined)) return joined;
      fs::path by_name = output_folder / fs::path(piece).filename();
      if (fs::path(piece).has_filename() && entry_exists(by_name)) return by_name;
    }
  }
  return std::nullopt;
}

// Stage 4: the newest recent media file in the output folder.
std::optional<fs::path> newest_recent_media(const fs::path& output_folder, std::string_view format,
                                            fs::file_time_type now) {
  static const std::vector<std::string> kMarkers = media_extensions_with(MediaUse::LocatedOutput);
  std::error_code ec;
  fs::directory_iterator it(output_folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code status_ec;
    // The status of the entry itself is read, not of a link's target, so links are skipped along
    // with folders.
    auto status = entry.symlink_status(status_ec);
    if (status_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    auto modified = entry.last_write_time(status_ec);
    if (status_ec) continue;
    auto age = now - modified;
    // Accepts ages from 0 up to but not including 600 s: 599 s counts, 600 s does not, and neither
    // does a file dated after now.
    if (age < fs::file_time_type::duration::zero() || age >= std::chrono::seconds(600)) continue;
    std::string text = path_to_string(entry.path());
    bool counts = ends_with(text, format);
    for (const auto& marker : kMarkers) counts = counts || text.find(marker) != std::string::npos;
    if (!counts) continue;
    // On equal times the entry met first stays.
    if (!best || modified > best_time) {
      best = entry.path();
      best_time = modified;
    }
  }
  return best;
}

}  // namespace

// Double quotes go first, then single ones, and any number at either end. "'a'" becomes a, but
// '"a"' keeps its double quotes, because the single ones still cover them in the first pass.
std::string unquote(std::string_view text) { return strip_chars(strip_chars(text, '"'), '\''); }

// now is passed in and serves only the last stage, where file ages are measured against it.
std::optional<fs::path> locate_produced_file(std::string_view output, const fs::path& output_folder,
                                             std::string_view format, fs::file_time_type now) {
  auto lines = output_lines(output);
  if (auto found = printed_path(lines)) return found;
  if (auto found = message_path(lines)) return found;
  if (auto found = media_word(lines, output_folder)) return found;
  return newest_recent_media(output_folder, format, now);
}

}  // namespace plenatrix
