// Reads the EBU R128 meter's lines and picks up to three well-spaced loud moments with their clip windows.
#include "smart_cutter/drop_analysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/text.h"
#include "smart_cutter/drop_rules.h"

namespace plenatrix {
namespace rules = drop_rules;

namespace {

// Decimal floating-point text, the whole token: "12.3", "-18.2", "1e3", "inf", "-inf", "NaN".
std::optional<double> parse_number(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign, so one leading plus is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to reach the end rejects tokens such as "12.3x"; a value out of range is
  // refused too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads the value of `label` at token i: the next token after a bare label, or the rest of a joined one.
void read_label(const std::vector<std::string_view>& tokens, std::size_t i, std::string_view label,
                std::size_t min_joined_size, std::optional<double>& into) {
  std::string_view token = tokens[i];
  std::optional<double> value;
  // Both spellings occur: "t: 12.3" is two tokens and "t:12.3" is one. A minimum joined size of 3
  // asks for at least one character after the two-character label.
  if (token == label) {
    if (i + 1 < tokens.size()) value = parse_number(tokens[i + 1]);
  } else if (token.size() >= min_joined_size && token.substr(0, label.size()) == label) {
    value = parse_number(token.substr(label.size()));
  }
  // An unreadable value leaves the earlier one in place, and a later readable one replaces it.
  if (value) into = value;
}

// The point of `series` with time in [from, to] and the lowest loudness; `start` when none is below it.
// Ties keep the earliest point.
LoudnessPoint quietest(const std::vector<LoudnessPoint>& series, double from, double to, LoudnessPoint start) {
  LoudnessPoint best = start;
  for (const auto& p : series)
    if (p.time >= from && p.time <= to && p.loudness < best.loudness) best = p;
  return best;
}

}  // namespace

std::optional<LoudnessPoint> parse_meter_line(std::string_view line) {
  if (line.find("t:") == std::string_view::npos || line.find("M:") == std::string_view::npos) return std::nullopt;
  auto tokens = ascii_words(line);
  std::optional<double> time;
  std::optional<double> loudness;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    read_label(tokens, i, "t:", 3, time);
    read_label(tokens, i, "M:", 3, loudness);
  }
  if (!time || !loudness) return std::nullopt;
  return LoudnessPoint{*time, *loudness};
}

std::vector<LoudnessPoint> parse_meter_output(std::string_view text) {
  std::vector<LoudnessPoint> series;
  std::size_t begin = 0;
  // A final line without a newline is still parsed; begin then becomes size + 1, which ends the
  // loop.
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    if (auto point = parse_meter_line(text.substr(begin, end - begin))) series.push_back(*point);
    begin = end + 1;
  }
  return series;
}

DropChoice choose_drops(const std::vector<LoudnessPoint>& series) {
  std::vector<LoudnessPoint> kept;
  // Dropping non-finite values also keeps NaN out of the sort, whose comparison needs a consistent
  // order.
  for (const auto& p : series)
    if (std::isfinite(p.loudness) && p.loudness > rules::kMeterFloor) kept.push_back(p);
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.loudness > b.loudness; });

  DropChoice choice;
  for (const auto& p : kept) choice.effective_duration = std::max(choice.effective_duration, p.time);
  const double d = choice.effective_duration;

  for (const auto& p : kept) {
    if (choice.peaks.size() >= rules::kMaxPeaks) break;
    // With an effective duration of 200, peaks from 4 s to 190 s qualify; below 14 s none can.
    if (p.time < rules::kEarliestPeak || p.time + rules::kTailRoom > d) continue;
    // Loudest first, each candidate is compared with the accepted peaks only: after 50 s is taken,
    // 80 s is refused (30 s away) but 95 s passes (45 s away).
    bool spaced = std::all_of(choice.peaks.begin(), choice.peaks.end(),
                              [&](const auto& q) { return std::fabs(q.time - p.time) >= rules::kMinPeakSpacing; });
    if (spaced) choice.peaks.push_back(p);
  }
  // When no peak qualified, as on a very short track, the loudest point of the unfiltered series
  // is used without the position limits. A duration of 0 leaves the choice empty.
  if (choice.peaks.empty() && d > 0) {
    LoudnessPoint loudest{d * rules::kFallbackPeakShare, rules::kLoudSentinel};
    for (const auto& p : series)
      if (p.loudness > loudest.loudness) loudest = p;
    choice.peaks.push_back(loudest);
  }
  // Back in time order, so that clips numbered from this list follow the track.
  std::stable_sort(choice.peaks.begin(), choice.peaks.end(),
                   [](const auto& a, const auto& b) { return a.time < b.time; });
  return choice;
}

ClipWindow plan_clip(const std::vector<LoudnessPoint>& series, const LoudnessPoint& peak, double d) {
  const double p = peak.time;
  const double window_from = std::max(p - rules::kQuietWindowBefore, 0.0);
  const double window_to = std::max(p - rules::kQuietWindowNear, 0.0);
  // Without a point below the sentinel in the window, the quiet point stays at its default time.
  const LoudnessPoint before =
      quietest(series, window_from, window_to, {std::max(p - rules::kQuietPointDefault, 0.0), rules::kQuietSentinel});
  // For a peak at 60 s the window is 48 to 59.5 s; a quietest point at 52 s starts the clip at 48
  // s.
  const double start = std::max(before.time - rules::kLeadIn, 0.0);

  double wanted = rules::kDefaultClipLength;
  const double horizon = std::min(p + rules::kLookAheadEnd, d);
  if (p + rules::kLookAheadStart < horizon) {
    const LoudnessPoint after = quietest(series, p + rules::kLookAheadStart, horizon, {horizon, rules::kQuietSentinel});
    // If nothing was found, the sentinel 999 fails this test and the default length stays. With a
    // start of 48 s, a quiet enough point at 90 s gives 90 + 2 - 48 = 44 s.
    if (after.loudness < peak.loudness - rules::kEndingMargin)
      wanted = std::clamp(after.time + rules::kEndingPad - start, rules::kMinClipLength, rules::kMaxClipLength);
  }
  ClipWindow clip;
  clip.start = start;
  // The clip must not run past the effective end: a start of 48 s, a wanted 35 s and an end at 75
  // s leave 27 s.
  clip.length = d < start + wanted ? d - start : wanted;
  // Counted from the clip's own start, not the track's: a 27 s clip begins fading at 25.5 s.
  clip.fade_start = std::max(clip.length - rules::kFadeOut, 0.0);
  return clip;
}

}  // namespace plenatrix
