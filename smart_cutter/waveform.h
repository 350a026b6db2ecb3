// Waveform data for the cutter editor: the record sent to the page and the reduction of decoded samples.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace plenatrix {

struct WaveformData {
  std::vector<float> amplitudes;  // display heights, each in 0 … 0.85
  double duration = 0;            // decoded samples ÷ 500
  std::string file_path;          // the path argument, unchanged
  bool is_video = false;
};

// The object {"amplitudes", "duration", "file_path", "is_video"}: the keys are in alphabetical order, which
// is also the order the JSON writer keeps. Each amplitude is written with the shortest text that reads back
// as the same 32-bit float.
nlohmann::json to_json(const WaveformData& data);

inline constexpr int kWaveformSampleRate = 500;

// Reduces raw mono s16le samples at 500 Hz to display points: chunks of C samples, 0.7·peak + 0.3·rms,
// normalised to (p ÷ max)^0.55 · 0.85. A trailing odd byte is ignored. Empty when there is no sample.
std::vector<float> reduce_waveform(std::string_view s16le);

// The media length in seconds that `sample_count` decoded samples stand for.
double waveform_duration(std::size_t sample_count);

// The fallback video test by file name when ffprobe cannot be started.
bool has_video_extension(const std::filesystem::path& path);

}  // namespace plenatrix
