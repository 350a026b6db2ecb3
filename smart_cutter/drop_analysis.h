// The loudness series of a track and the choice of its drops: meter-line parsing, peaks and clip windows.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace plenatrix {

struct LoudnessPoint {
  double time = 0;      // seconds (the meter's "t:")
  double loudness = 0;  // LUFS (the meter's momentary "M:")
};

// One meter line: used when it contains both "t:" and "M:" and its tokens give a time and a loudness.
std::optional<LoudnessPoint> parse_meter_line(std::string_view line);

// The series of every used line of the meter's standard error, in order.
std::vector<LoudnessPoint> parse_meter_output(std::string_view text);

struct DropChoice {
  double effective_duration = 0;     // D: the latest time whose loudness is above the floor
  std::vector<LoudnessPoint> peaks;  // at most three, earliest first
};

DropChoice choose_drops(const std::vector<LoudnessPoint>& series);

struct ClipWindow {
  double start = 0;       // S
  double length = 0;      // L
  double fade_start = 0;  // F
};

// Where the clip around `peak` starts, how long it lasts and where its fade-out begins.
ClipWindow plan_clip(const std::vector<LoudnessPoint>& series, const LoudnessPoint& peak, double effective_duration);

}  // namespace plenatrix
