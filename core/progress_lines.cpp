// The tools' progress lines, taken apart word by word.
#include "core/progress_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/text.h"

namespace plenatrix {

namespace {

// The tools pad the words of their progress lines with spaces and tabs.
constexpr std::string_view kBlanks = " \t";

// The words are views into `text`, so they stay valid only while the caller's characters do. A run
// of blanks counts as one separator and never yields an empty word; a text of blanks alone gives
// an empty list.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto start = text.find_first_not_of(kBlanks, at);
    if (start == std::string_view::npos) break;
    auto end = text.find_first_of(kBlanks, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

// The whole text has to be a number: "5x" stops the reading before the end and gives nothing, as
// does an empty text. `from_chars` also accepts "inf" and "nan", which the last check turns away
// so that callers only calculate with finite values.
std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A number followed by a unit: the split point after the last digit or dot.
std::pair<std::string_view, std::string_view> split_unit(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) ++at;
  return {text.substr(0, at), text.substr(at)};
}

// Names match exactly, upper and lower case included: "KB" is 1000 while "kB" is 1024. An empty or
// unlisted unit has no factor, so a bare "300" is not taken for a size.
std::optional<double> unit_factor(std::string_view unit) {
  static const std::pair<std::string_view, double> units[] = {
      {"B", 1.0},  {"KiB", 1024.0}, {"MiB", 1048576.0}, {"GiB", 1073741824.0}, {"TiB", 1099511627776.0}, {"KB", 1000.0},
      {"MB", 1e6}, {"GB", 1e9},     {"TB", 1e12},       {"kB", 1024.0},        {"kiB", 1024.0},          {"Bytes", 1.0},
  };
  for (const auto& [name, factor] : units)
    if (unit == name) return factor;
  return std::nullopt;
}

std::optional<std::int64_t> whole(std::optional<double> value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*value));
}

// The value of "key=value" in an ffmpeg statistics line; ffmpeg pads values with spaces after the "=".
std::optional<std::string_view> stat_value(std::string_view line, std::string_view key) {
  std::size_t at = 0;
  // The key may also turn up inside a longer word, so a hit counts only at the start of the line
  // or after a space, and with "=" right behind it. Looking for "size" in "Lsize=5kB" passes over
  // the hit and searches on.
  while ((at = line.find(key, at)) != std::string_view::npos) {
    bool starts_word = at == 0 || line[at - 1] == ' ';
    std::size_t value_at = at + key.size();
    if (starts_word && value_at < line.size() && line[value_at] == '=') {
      auto rest = line.substr(value_at + 1);
      auto first = rest.find_first_not_of(' ');
      if (first == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(first);
      // With the padding gone, the value runs to the next space or to the end of the line: "size=
      // 1024kB time=…" gives "1024kB".
      return rest.substr(0, rest.find(' '));
    }
    at = value_at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> parse_clock(std::string_view text) {
  text = trim_ascii(text, kBlanks);
  if (text.empty()) return std::nullopt;
  // The sign is taken off first and applied to the sum. Left on the first part of "-00:00:01.5" it
  // would vanish in the zero, and the result would be 1.5 instead of -1.5.
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  double total = 0;
  int parts = 0;
  while (!text.empty()) {
    auto colon = text.find(':');
    auto part = parse_number(text.substr(0, colon));
    if (!part || ++parts > 3) return std::nullopt;
    // Each further part moves the earlier ones up by a factor of 60: "00:02:00.05" goes 0, 2, 2 *
    // 60 + 0.05 = 120.05.
    total = total * 60 + *part;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (parts == 0) return std::nullopt;
  return negative ? -total : total;
}

std::optional<double> parse_byte_size(std::string_view text) {
  auto [number, unit] = split_unit(trim_ascii(text, kBlanks));
  auto value = parse_number(number);
  auto factor = unit_factor(unit);
  if (!value || !factor) return std::nullopt;
  return *value * *factor;
}

std::optional<TransferProgress> parse_ytdlp_progress(std::string_view line) {
  line = trim_ascii(line, kBlanks);
  constexpr std::string_view kTag = "[download]";
  if (!line.starts_with(kTag)) return std::nullopt;
  auto items = words(line.substr(kTag.size()));
  if (items.empty()) return std::nullopt;

  TransferProgress progress;
  std::size_t at = 0;
  // The first word decides whether this is a progress line at all. An unreadable one rejects the
  // line, while an unreadable value further on only leaves its own field empty.
  if (items[0].ends_with('%')) {
    progress.percent = parse_number(items[0].substr(0, items[0].size() - 1));
    if (!progress.percent) return std::nullopt;
    at = 1;
  } else if (auto bytes = parse_byte_size(items[0])) {
    // No total known: only the bytes so far.
    progress.bytes = whole(bytes);
    at = 1;
  } else {
    return std::nullopt;
  }
  // Each known word takes the word after it as its value and moves `at` past it; the bounds tests
  // keep a line that ends in "of" or "ETA" from reading beyond the list. Other words, such as
  // "(frag" and "3/20)", are skipped.
  for (; at < items.size(); ++at) {
    auto word = items[at];
    if (word == "of" && at + 1 < items.size()) {
      // The "~" of an estimated total can stand as a word of its own; stepping over it leaves the
      // size next.
      if (items[at + 1] == "~" && at + 2 < items.size()) ++at;
      progress.total_bytes = whole(parse_byte_size(items[++at]));
    } else if (word == "at" && at + 1 < items.size()) {
      auto speed = items[++at];
      if (speed.ends_with("/s")) progress.speed = parse_byte_size(speed.substr(0, speed.size() - 2));
    } else if (word == "ETA" && at + 1 < items.size()) {
      progress.eta = parse_clock(items[++at]);
    } else if (word == "in" && at + 1 < items.size()) {
      ++at;  // the time a finished download took
      progress.eta = 0.0;
    }
  }
  if (progress.percent) {
    progress.percent = std::clamp(*progress.percent, 0.0, 100.0);
    // The percentage form gives no byte count, so it is worked out from the clamped percentage and
    // can't exceed the total: 42.1% of 10485760 bytes is 4414504.96, rounded to 4414505.
    if (progress.total_bytes) progress.bytes = whole(*progress.total_bytes * *progress.percent / 100.0);
  }
  return progress;
}

std::optional<YtdlpStep> parse_ytdlp_step(std::string_view line) {
  line = trim_ascii(line, kBlanks);
  if (line.size() < 3 || line.front() != '[') return std::nullopt;
  auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  auto tag = line.substr(1, close - 1);
  auto rest = trim_ascii(line.substr(close + 1), kBlanks);
  constexpr std::string_view kDestination = "Destination: ";
  auto after_destination = [&]() -> std::string {
    auto at = rest.find(kDestination);
    return at == std::string_view::npos ? std::string() : std::string(rest.substr(at + kDestination.size()));
  };
  if (tag == "download") {
    // Progress lines carry the same tag; without a destination they are no step and give nothing
    // here.
    if (!rest.starts_with(kDestination)) return std::nullopt;
    return YtdlpStep{YtdlpStep::Downloading, after_destination()};
  }
  if (tag == "Merger") {
    constexpr std::string_view kInto = "Merging formats into ";
    auto at = rest.find(kInto);
    std::string path;
    if (at != std::string_view::npos) {
      auto quoted = rest.substr(at + kInto.size());
      // The length test keeps a lone quote from being taken as both the opening and the closing
      // one. Quotes inside the path stay.
      if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
        quoted = quoted.substr(1, quoted.size() - 2);
      path = std::string(quoted);
    }
    // A merger line without the expected wording still reports the conversion, with an empty path.
    return YtdlpStep{YtdlpStep::Converting, std::move(path)};
  }
  if (tag == "ExtractAudio" || tag == "VideoConvertor" || tag == "VideoRemuxer")
    return YtdlpStep{YtdlpStep::Converting, after_destination()};
  if (tag.starts_with("Fixup") || tag == "Metadata" || tag == "EmbedThumbnail" || tag == "ModifyChapters" ||
      tag == "SplitChapters" || tag == "SponsorBlock" || tag == "FFmpegConcat")
    return YtdlpStep{YtdlpStep::Converting, std::string()};
  return std::nullopt;
}

std::optional<double> parse_ffmpeg_duration(std::string_view line) {
  line = trim_ascii(line, kBlanks);
  constexpr std::string_view kTag = "Duration: ";
  if (!line.starts_with(kTag)) return std::nullopt;
  auto value = line.substr(kTag.size());
  value = value.substr(0, value.find(','));
  auto seconds = parse_clock(value);  // "N/A" for inputs without a known length
  // A length of zero or less is treated as unknown, so a caller that gets a value can divide by
  // it.
  if (!seconds || *seconds <= 0) return std::nullopt;
  return seconds;
}

std::optional<FfmpegStats> parse_ffmpeg_stats(std::string_view line) {
  auto time = stat_value(line, "time");
  // A readable time is what makes a line count as statistics. Speed and size are extras: when
  // missing or unreadable they stay empty and the time is still returned.
  if (!time) return std::nullopt;
  auto seconds = parse_clock(*time);
  if (!seconds) return std::nullopt;
  FfmpegStats stats;
  stats.time = std::max(0.0, *seconds);
  if (auto speed = stat_value(line, "speed"); speed && speed->ends_with('x'))
    stats.speed = parse_number(speed->substr(0, speed->size() - 1));
  if (auto size = stat_value(line, "size"); size) stats.size = whole(parse_byte_size(*size));
  return stats;
}

}  // namespace plenatrix
