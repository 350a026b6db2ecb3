// Waveform data for the cutter editor: the record sent to the page and the reduction of decoded samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace plenatrix {

struct WaveformData {
  std::vector<float> amplitudes;  // display heights, each in 0 … 0.85
  double duration = 0;            // the length in 500 Hz steps ÷ 500
  std::string file_path;          // the path argument, unchanged
  bool is_video = false;
};

// The object {"amplitudes", "duration", "file_path", "is_video"}: the keys are in alphabetical order, which
// is also the order the JSON writer keeps. Each amplitude is written with the shortest text that reads back
// as the same 32-bit float.
nlohmann::json to_json(const WaveformData& data);

// The waveform's time step: the point count and the duration are those of the media counted in 1/500 s.
inline constexpr int kWaveformSampleRate = 500;

// The loudest magnitude and the mean square of the samples within one 1/500 s of the media, taken from the
// samples at their own rate: nothing above 250 Hz is lost.
struct PeakSlot {
  float peak = 0;     // 0 … 32768
  float squares = 0;  // mean of the squared samples
};

// Mono s16le samples at `rate` folded into slots of 1/500 s: sample i belongs to slot ⌊i·500 ÷ rate⌋.
// Fed in pieces of any size (an odd byte waits for its partner); the first `skip` samples are left out.
class PeakSlotter {
 public:
  explicit PeakSlotter(int rate, std::uint64_t skip = 0);
  void add(std::string_view s16le);
  // The samples counted so far (without the skipped ones).
  std::uint64_t samples() const { return counted_; }
  // The slots so far; the last one may be partial.
  std::vector<PeakSlot> take();

 private:
  void close_slot();
  const std::uint64_t rate_;
  std::uint64_t skip_;
  std::uint64_t counted_ = 0;
  std::uint64_t slot_end_;  // the first sample index past the open slot
  float peak_ = 0;
  double squares_ = 0;
  std::uint32_t in_slot_ = 0;
  int carry_ = -1;  // a byte waiting for its partner
  std::vector<PeakSlot> slots_;
};

// How many 500 Hz steps `samples` at `rate` make: rounded to the nearest, as ffmpeg's resampler counts them.
std::uint64_t steps_of(std::uint64_t samples, int rate);

// Reduces `steps` steps of slots to display points: chunks of C steps (C from the step count: 60 points a second,
// 3000 … 35000 points), each 0.7·peak + 0.3·rms against full scale (32768), shaped to (p)^0.55 · 0.85. Slots past
// `steps` join the last chunk. Empty when `steps` is 0.
std::vector<float> reduce_slots(const std::vector<PeakSlot>& slots, std::size_t steps);

// Raw mono s16le samples at 500 Hz reduced as reduce_slots does, one slot per sample. A trailing odd byte is
// ignored. Empty when there is no sample.
std::vector<float> reduce_waveform(std::string_view s16le);

// The media length in seconds that `steps` 500 Hz steps stand for.
double waveform_duration(std::size_t steps);

// The fallback video test by file name when ffprobe cannot be started.
bool has_video_extension(const std::filesystem::path& path);

}  // namespace plenatrix
