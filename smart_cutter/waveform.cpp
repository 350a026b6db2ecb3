// The waveform's reduction: decoded samples folded into 1/500 s slots, the slots into display points.
#include "smart_cutter/waveform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/media_formats.h"
#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Condenses 16-bit audio into a bounded list of bar heights in two stages. PeakSlotter takes bytes
// as they arrive and keeps a peak and a mean square per time slot; after the last add, take hands
// the slots over. reduce_slots then merges neighbouring slots into points, guided by a step count
// that steps_of derives from the sample count. Slots and steps are rounded differently, so their
// counts can differ and reduce_slots evens that out. reduce_waveform runs both stages on a buffer
// that is already at the slot rate.
constexpr std::size_t kMinPoints = 3000;
constexpr std::size_t kMaxPoints = 35000;
constexpr double kPointsPerSecond = 60.0;
constexpr float kPeakWeight = 0.7f;
constexpr float kRmsWeight = 0.3f;
constexpr float kShapeExponent = 0.55f;
constexpr float kTopHeight = 0.85f;
constexpr float kFullScale = 32768.0f;

// 60 points per second of media, truncated (saturating), kept within 3000 … 35000.
std::size_t target_points(double duration) {
  // 10 s wants 600 points and gets 3000, 100 s gets 6000, and 600 s wants 36000 and gets 35000.
  double wanted = kPointsPerSecond * duration;
  std::size_t target = 0;
  // Converting a double that is too large for size_t is undefined behaviour, so the limit is
  // tested before the cast.
  if (wanted >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    target = std::numeric_limits<std::size_t>::max();
  else if (wanted > 0) target = static_cast<std::size_t>(wanted);
  return std::clamp(target, kMinPoints, kMaxPoints);
}

// A float written with its shortest round-trip text, read back as the double the JSON writer prints.
double shortest_double(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  *end = '\0';
  // Widening 0.1f directly would print as 0.10000000149011612; going through the text "0.1" gives
  // the double 0.1.
  return std::strtod(text, nullptr);
}

}  // namespace

// The first slot ends at rate ÷ 500 rounded up: at 44100 that is 89, so it holds samples 0 to 88.
PeakSlotter::PeakSlotter(int rate, std::uint64_t skip)
    : rate_(static_cast<std::uint64_t>(std::max(rate, 1))), skip_(skip), slot_end_((rate_ + 499) / 500) {}

// The push must come before the new end is computed, which counts the closed slots. Deriving each
// end from that count avoids drift: at 44100 the second slot ends at 177 and holds 88 samples.
void PeakSlotter::close_slot() {
  slots_.push_back(PeakSlot{peak_, in_slot_ ? static_cast<float>(squares_ / in_slot_) : 0.0f});
  peak_ = 0;
  squares_ = 0;
  in_slot_ = 0;
  // Slot s holds the samples i with ⌊i·500 ÷ rate⌋ = s: up to ⌈(s+1)·rate ÷ 500⌉.
  slot_end_ = ((slots_.size() + 1) * rate_ + 499) / 500;
}

void PeakSlotter::add(std::string_view s16le) {
  if (s16le.empty()) return;
  std::string joined;
  // The carry is cleared before the recursive call, so the completed pair takes the normal path
  // once. This keeps samples whole when a piece ends between two bytes.
  if (carry_ >= 0) {
    joined.push_back(static_cast<char>(carry_));
    joined.push_back(s16le[0]);
    carry_ = -1;
    s16le.remove_prefix(1);
    add(joined);
  }
  if (s16le.size() % 2) {
    carry_ = static_cast<std::uint8_t>(s16le.back());
    s16le.remove_suffix(1);
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s16le.data());
  std::uint64_t count = s16le.size() / 2;
  // Skipped samples do not raise counted_, so slot 0 starts at the first sample kept.
  const std::uint64_t skipped = std::min(skip_, count);
  skip_ -= skipped;
  bytes += 2 * skipped;
  count -= skipped;
  while (count > 0) {
    // A full slot is closed only when another sample arrives. Below 500 Hz several slots can share
    // one end; run is then 0 and the loop closes empty slots until the sample's own is open. At
    // 100 Hz, sample 1 lands in slot 5.
    if (counted_ == slot_end_) close_slot();
    const std::uint64_t run = std::min(count, slot_end_ - counted_);
    float peak = peak_;
    double squares = 0;
    for (std::uint64_t i = 0; i < run; ++i) {
      auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
      // The magnitude is taken as a float because 32768, from the sample -32768, does not fit in
      // 16 bits.
      float magnitude = std::fabs(static_cast<float>(value));
      peak = std::max(peak, magnitude);
      squares += magnitude * magnitude;
    }
    peak_ = peak;
    squares_ += squares;
    in_slot_ += static_cast<std::uint32_t>(run);
    counted_ += run;
    bytes += 2 * run;
    count -= run;
  }
}

// Call it after the last add: the slots are moved out, and slot ends are computed from their
// count. A byte still waiting for its partner is dropped.
std::vector<PeakSlot> PeakSlotter::take() {
  if (in_slot_ > 0) close_slot();
  return std::move(slots_);
}

// 1000 samples at 44100 are 11.34 steps and give 11, although they touch 12 slots.
std::uint64_t steps_of(std::uint64_t samples, int rate) {
  if (rate <= 0) return 0;
  const auto r = static_cast<std::uint64_t>(rate);
  return (samples * 500 + r / 2) / r;
}

double waveform_duration(std::size_t steps) {
  return static_cast<double>(steps) / static_cast<double>(kWaveformSampleRate);
}

std::vector<float> reduce_slots(const std::vector<PeakSlot>& slots, std::size_t steps) {
  const std::size_t n = steps;
  if (n == 0) return {};
  const std::size_t target = target_points(waveform_duration(n));
  // Truncating the ratio gives at least the target count when there are enough steps: 120 s is
  // 60000 steps for 7200 points, so chunks of 8 make 7500. With fewer steps than the target, each
  // step becomes a point.
  float ratio = std::max(static_cast<float>(n) / static_cast<float>(target), 1.0f);
  const std::size_t chunk = static_cast<std::size_t>(ratio);

  std::vector<float> points;
  points.reserve((n + chunk - 1) / chunk);
  for (std::size_t begin = 0; begin < n; begin += chunk) {
    std::size_t end = std::min(begin + chunk, n);
    const std::size_t steps_in = end - begin;
    // The last chunk takes in surplus slots; the next line keeps the end inside the vector when
    // there are fewer slots than steps.
    if (end == n) end = std::max(end, slots.size());
    end = std::min(end, slots.size());
    float peak = 0;
    double squares = 0;
    for (std::size_t i = begin; i < end; ++i) {
      peak = std::max(peak, slots[i].peak);
      squares += slots[i].squares;
    }
    // Steps without a slot count as silence in the mean. The comparison keeps the unsigned
    // difference from wrapping when begin lies past the last slot.
    const std::size_t counted = std::max(steps_in, end > begin ? end - begin : 0);
    float rms = static_cast<float>(std::sqrt(squares / static_cast<double>(counted)));
    // Peak 16384 with rms 8192 gives 0.35 + 0.075 = 0.425, drawn at about 0.53. The exponent below
    // 1 lifts quiet passages.
    float level = std::min((kPeakWeight * peak + kRmsWeight * rms) / kFullScale, 1.0f);
    points.push_back(level > 0 ? std::pow(level, kShapeExponent) * kTopHeight : 0.0f);
  }
  return points;
}

std::vector<float> reduce_waveform(std::string_view s16le) {
  PeakSlotter slotter(kWaveformSampleRate);
  slotter.add(s16le.substr(0, s16le.size() & ~std::size_t{1}));
  const std::uint64_t steps = slotter.samples();
  return reduce_slots(slotter.take(), steps);
}

bool has_video_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  // The size test rejects a missing extension and a lone dot; the comparison rejects bytes that
  // are not valid UTF-8.
  if (ext.size() < 2 || to_utf8_lossy(ext) != ext) return false;
  return is_video_extension(ext.substr(1));
}

nlohmann::json to_json(const WaveformData& data) {
  nlohmann::json amplitudes = nlohmann::json::array();
  for (float a : data.amplitudes) amplitudes.push_back(shortest_double(a));
  nlohmann::json object;
  object["amplitudes"] = std::move(amplitudes);
  object["duration"] = data.duration;
  object["file_path"] = data.file_path;
  object["is_video"] = data.is_video;
  return object;
}

}  // namespace plenatrix
