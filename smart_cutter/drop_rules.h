// Every number of the drop slicing in one place: meter floor, peak choice, quiet points, clip lengths, fade.
#pragma once

#include <cstddef>

namespace plenatrix::drop_rules {

inline constexpr double kMeterFloor = -70.0;  // momentary loudness (LUFS) at or below this is silence
inline constexpr std::size_t kMaxPeaks = 3;
inline constexpr double kMinPeakSpacing = 40.0;    // seconds between two accepted peaks
inline constexpr double kEarliestPeak = 4.0;       // a peak lies at least this far into the track
inline constexpr double kTailRoom = 10.0;          // … and at least this far before its effective end
inline constexpr double kFallbackPeakShare = 0.5;  // fallback peak's starting time, as a share of the end

inline constexpr double kQuietWindowBefore = 12.0;  // the quiet point before a drop lies 12 s …
inline constexpr double kQuietWindowNear = 0.5;     // … to 0.5 s before it
inline constexpr double kQuietPointDefault = 4.0;   // without one, it is taken 4 s before the drop
inline constexpr double kLeadIn = 4.0;              // the clip starts 4 s before the quiet point

inline constexpr double kLookAheadStart = 10.0;  // the quiet point ending a drop lies 10 s …
inline constexpr double kLookAheadEnd = 60.0;    // … to 60 s after it
inline constexpr double kEndingMargin = 4.0;     // and at least 4 LU below the drop's loudness
inline constexpr double kEndingPad = 2.0;        // the clip ends 2 s after that quiet point
inline constexpr double kDefaultClipLength = 35.0;
inline constexpr double kMinClipLength = 15.0;
inline constexpr double kMaxClipLength = 90.0;
inline constexpr double kFadeOut = 1.5;  // seconds of fade-out at the end of every clip

inline constexpr double kQuietSentinel = 999.0;  // search start for the quietest point
inline constexpr double kLoudSentinel = -999.0;  // search start for the loudest point

}  // namespace plenatrix::drop_rules
