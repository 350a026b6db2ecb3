// The waveform cache: one JSON file per key in the cache folder, least recently used dropped beyond the bound.
#include "smart_cutter/waveform_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/file_io.h"
#include "core/folders.h"
#include "core/hex.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Stores computed waveforms as JSON files and finds them again by a hash of the source file's
// path, size and modification time. The hash only picks the file name; a read accepts an entry
// only if the full key stored inside matches. An entry's own modification time serves as its
// last-use time: reading renews it, and keep_waveform removes the oldest entries first. Problems
// with an entry or the folder show up as a missing result or a silent return, so the caller
// computes the waveform afresh.
constexpr const char* kEntryExtension = ".waveform";

// FNV-1a over the key's fields: the entry's file name. The entry itself holds the whole key.
std::string entry_name(const WaveformKey& key) {
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    // The extra byte ends each field, so that "12" then "3" hashes differently from "1" then "23".
    // Decimal digits and valid UTF-8 never contain 0xff.
    hash ^= 0xff;
    hash *= 1099511628211ull;
  };
  mix(key.path);
  mix(std::to_string(key.size));
  mix(std::to_string(key.modified_ns));
  unsigned char bytes[8];
  // Lowest byte first by shifting, so the name does not depend on the machine's byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(hash >> (8 * i));
  return to_hex(bytes, sizeof bytes) + kEntryExtension;
}

nlohmann::json key_json(const WaveformKey& key) {
  return {{"path", key.path}, {"size", key.size}, {"modified_ns", key.modified_ns}};
}

}  // namespace

std::optional<fs::path> waveform_cache_folder() {
  std::optional<fs::path> base;
  // An unset, empty or relative variable falls through to the home folder.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) base = fs::path(xdg);
  else if (auto home = home_folder()) base = *home / ".cache";
  if (!base) return std::nullopt;
  return *base / "Brindlewick" / "Vantorix" / "waveforms";
}

std::optional<WaveformKey> waveform_key(const std::string& path) {
  // stat follows symbolic links, so a link is keyed by its own path but with its target's size and
  // time.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) return std::nullopt;
  WaveformKey key;
  // Normalising is purely textual: "/a/./b.wav" and "/a/b.wav" share a key, but links are not
  // resolved.
  key.path = absolute.lexically_normal().string();
  key.size = static_cast<std::uintmax_t>(info.st_size);
  // Widened to 64 bits before multiplying; 2 s and 5 ns become 2000000005.
  key.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return key;
}

std::optional<WaveformData> read_kept_waveform(const fs::path& folder, const WaveformKey& key) {
  const fs::path entry = folder / entry_name(key);
  auto text = read_file(entry);
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON yields a discarded value, which the object test below
  // rejects.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  // Two keys with the same hash share one file; this comparison turns the wrong one into a miss.
  if (!json.is_object() || json.value("key", nlohmann::json()) != key_json(key)) return std::nullopt;
  const auto& amplitudes = json.value("amplitudes", nlohmann::json());
  if (!amplitudes.is_array() || amplitudes.empty() || !json.contains("duration") || !json["duration"].is_number() ||
      !json.contains("is_video") || !json["is_video"].is_boolean())
    return std::nullopt;
  WaveformData data;
  data.amplitudes.reserve(amplitudes.size());
  for (const auto& a : amplitudes) {
    if (!a.is_number()) return std::nullopt;
    data.amplitudes.push_back(a.get<float>());
  }
  data.duration = json["duration"].get<double>();
  data.is_video = json["is_video"].get<bool>();
  // Just used: the last to be dropped.
  std::error_code ignored;
  // A failure here costs only the entry's place in the removal order; the data is still returned.
  fs::last_write_time(entry, fs::file_time_type::clock::now(), ignored);
  return data;
}

void keep_waveform(const fs::path& folder, const WaveformKey& key, const WaveformData& data, std::uintmax_t limit) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  nlohmann::json entry = to_json(data);
  // The path is already in the key, and a reader fills in file_path from its own request.
  entry.erase("file_path");
  entry["key"] = key_json(key);
  if (!write_file_whole(folder / entry_name(key), entry.dump())) return;

  struct Kept {
    fs::path path;
    fs::file_time_type used;
    std::uintmax_t size;
  };
  std::vector<Kept> kept;
  std::uintmax_t total = 0;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Only entries with the cache's extension are counted or removed; other files in the folder
    // stay.
    if (it->path().extension() != kEntryExtension || !it->is_regular_file(ec)) continue;
    std::error_code stat_ec;
    Kept k{it->path(), it->last_write_time(stat_ec), it->file_size(stat_ec)};
    if (stat_ec) continue;
    total += k.size;
    kept.push_back(std::move(k));
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; });
  // With a limit of 200 and sizes 90, 80 and 60, oldest first, dropping the 90 leaves 140 and
  // stops. An entry larger than the limit by itself is removed too, even if just written.
  for (const auto& k : kept) {
    if (total <= limit) break;
    // The total shrinks only for a file really removed; otherwise the loop goes on to the next
    // oldest.
    if (fs::remove(k.path, ec)) total -= k.size;
  }
}

}  // namespace plenatrix
