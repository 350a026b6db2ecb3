// Decoding a file's audio into waveform slots: one ffmpeg run, or consecutive stretches decoded at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "smart_cutter/waveform.h"

namespace plenatrix {

class Job;

// Under this length (or with no known length) a file is decoded in one run.
inline constexpr double kSplitFromSeconds = 60;

struct PeakDecode {
  std::vector<PeakSlot> slots;  // in order from the file's start
  std::uint64_t samples = 0;    // decoded samples at the decode rate
};

// How many stretches to decode at once: one under a minute or with an unknown length, else one per core
// (at most 8), each stretch at least half a minute.
unsigned waveform_stretches(std::optional<double> duration, unsigned cores);

// The decode of `path` at `rate` (mono s16le, read as it arrives) into slots, in `stretches` consecutive
// stretches of whole seconds run at once. Each stretch after the first starts its decode one second early and
// leaves that second out, so that the decoder has settled where the stretch begins (an MP3 decoder gives
// silence for its first frames after a seek). The job, when given, owns the runs and gets the percent done
// against `duration`.
boost::asio::awaitable<Result<PeakDecode>> decode_peaks(std::string path, int rate, std::optional<double> duration,
                                                        unsigned stretches, std::shared_ptr<Job> job);

}  // namespace plenatrix
