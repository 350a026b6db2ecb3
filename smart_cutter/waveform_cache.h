// Computed waveforms kept on disk, so that reopening a file answers at once: keyed by path, size and change time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "smart_cutter/waveform.h"

namespace plenatrix {

// The most the kept waveforms take together; the least recently used go first beyond it.
inline constexpr std::uintmax_t kWaveformCacheBytes = 200ull * 1024 * 1024;

// $XDG_CACHE_HOME (when absolute), else ~/.cache, then Brindlewick/Vantorix/waveforms; none without either.
// Not created here.
std::optional<std::filesystem::path> waveform_cache_folder();

// What a kept waveform is valid for: the file's absolute path, its size and its modification time.
struct WaveformKey {
  std::string path;
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
};

// The key of the file at `path` as it is now; none when it cannot be read.
std::optional<WaveformKey> waveform_key(const std::string& path);

// The kept waveform for `key` (its file_path left empty), marked as just used; none when there is none or its
// entry does not read back whole.
std::optional<WaveformData> read_kept_waveform(const std::filesystem::path& folder, const WaveformKey& key);

// Keeps `data` for `key` (written whole, then renamed into place), then drops the least recently used entries
// while all of them take more than `limit` bytes. Failures only lose the entry.
void keep_waveform(const std::filesystem::path& folder, const WaveformKey& key, const WaveformData& data,
                   std::uintmax_t limit = kWaveformCacheBytes);

}  // namespace plenatrix
