// Picks the cause out of an ffmpeg or ffprobe error output: banner, stream listings and progress left out.
#include "core/ffmpeg_errors.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/text.h"

namespace plenatrix {

namespace {

constexpr std::size_t kMaxLines = 6;

// A library version line of the banner: "libavutil      57. 28.100 / 57. 28.100".
bool is_library_version(std::string_view line) {
  if (!line.starts_with("lib")) return false;
  auto gap = line.find(' ');
  return gap != std::string_view::npos && line.find('/', gap) != std::string_view::npos &&
         line.find_first_not_of(" 0123456789./", gap) == std::string_view::npos;
}

}  // namespace

bool ffmpeg_noise_line(std::string_view line) {
  if (line.starts_with(' ') || line.starts_with('\t')) return true;  // configuration, metadata, streams
  for (std::string_view start : {"ffmpeg version ", "ffprobe version ", "built with ", "configuration:", "Input #",
                                 "Output #", "Stream mapping:", "Press [q]", "Guessed Channel Layout"})
    if (line.starts_with(start)) return true;
  if ((line.starts_with("size=") || line.starts_with("frame=")) && line.find("time=") != std::string_view::npos)
    return true;
  if (line.starts_with("video:") && line.find("muxing overhead") != std::string_view::npos) return true;
  return is_library_version(line);
}

namespace {

// "[mp3 @ 0x5584b864a840] text" without the object's address: "[mp3] text".
std::string without_addresses(std::string_view line) {
  std::string out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    auto at = line.find(" @ 0x", pos);
    if (at == std::string_view::npos) break;
    std::size_t end = at + 5;
    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end == at + 5 || end >= line.size() || line[end] != ']') {
      out.append(line.substr(pos, end - pos));
      pos = end;
      continue;
    }
    out.append(line.substr(pos, at - pos));
    pos = end;
  }
  out.append(line.substr(std::min(pos, line.size())));
  return out;
}

// The lines of the text, split at "\n" and at the "\r" that progress lines end with, trimmed, blanks dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    std::string_view raw(text.data() + begin, end - begin);
    // Leading white space marks a listing line, so only the end is trimmed here.
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
    if (!raw.empty()) lines.emplace_back(raw);
    begin = end + 1;
  }
  return lines;
}

// The last `limit` bytes of a line, starting at a character boundary, marked as cut.
std::string tail_of(const std::string& line, std::size_t limit) {
  const std::string mark = "\xE2\x80\xA6";  // …
  std::size_t start = line.size() - (limit - mark.size());
  while (start < line.size() && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) ++start;
  return mark + line.substr(start);
}

}  // namespace

std::string ffmpeg_error_text(std::string_view stderr_bytes) {
  const std::vector<std::string> lines = lines_of(to_utf8_lossy(stderr_bytes));
  std::vector<std::string> kept;
  for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < kMaxLines; ++it)
    if (!ffmpeg_noise_line(*it)) kept.push_back(without_addresses(trim(*it)));
  if (kept.empty() && !lines.empty()) kept.push_back(trim(lines.back()));

  // Newest line first in `kept`: add older lines while the whole still fits.
  std::string text;
  for (const auto& line : kept) {
    if (text.empty()) {
      text = line.size() > kFfmpegErrorLimit ? tail_of(line, kFfmpegErrorLimit) : line;
      continue;
    }
    if (line.size() + 1 + text.size() > kFfmpegErrorLimit) break;
    text = line + "\n" + text;
  }
  return text;
}

bool ffmpeg_output_incomplete(std::string_view stderr_bytes) {
  return stderr_bytes.find("Error writing trailer of ") != std::string_view::npos ||
         stderr_bytes.find("Error closing file ") != std::string_view::npos ||
         stderr_bytes.find("Output file is empty, nothing was encoded") != std::string_view::npos;
}

}  // namespace plenatrix
