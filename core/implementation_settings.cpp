// The table of implementation settings and their environment overrides.
#include "core/implementation_settings.h"

#include <cstdlib>
#include <iterator>

#include "core/text.h"

namespace plenatrix {
namespace {

// One row per setting; the environment variable is PLENATRIX_ followed by the upper-case name.
constexpr SettingInfo kSettings[] = {
    {"download_host", "https://github.com", "origin of the release downloads of the outside tools and the application"},
    {"api_host", "https://api.github.com", "origin of the release metadata service"},
    {"release_owner", "brindlewick", "owner of the application's release repository Vantorix-Releases"},
    {"website", "https://github.com/brindlewick/Vantorix-Releases/releases/latest",
     "the application's web site, opened when a release has no Linux package"},
    {"ffmpeg_sha256", "8bb4a27f5fd02f3dd9a5e75c9eddf6ace1d50a08929ee0d20bbf17eb467fb711",
     "expected SHA-256 (hex) of the ffmpeg release archive; empty refuses the download"},
    {"ffprobe_sha256", "cb690c360042b51d9e901db2b0185c585330c1067b5c5edf0b6a5e26e0375e2a",
     "expected SHA-256 (hex) of the ffprobe release archive; empty refuses the download"},
    {"aria2c_sha256", "", "expected SHA-256 (hex) of the aria2c release archive; empty refuses the download"},
    {"update_public_key", "",
     "the publisher's Ed25519 public key (64 hex digits, the raw 32-byte key) that application packages must be "
     "signed with; empty refuses every self-update"},
    {"link_receiver_port", "9001",
     "loopback port of the browser link receiver; the exported extension connects to the port set at export"},
    {"non_media_keywords", "",
     "comma-separated keywords of sites without downloadable media; empty keeps the built-in list"},
    {"referer", "https://www.youtube.com/", "the address sent as Referer when ffmpeg reads a stretch of a stream"},
};

}  // namespace

const SettingInfo* settings_begin() { return std::begin(kSettings); }
const SettingInfo* settings_end() { return std::end(kSettings); }

std::string setting_variable(std::string_view name) { return "PLENATRIX_" + to_upper_ascii(name); }

std::string setting(std::string_view name) {
  for (const auto& row : kSettings) {
    if (row.name != name) continue;
    if (const char* value = std::getenv(setting_variable(row.name).c_str()); value != nullptr) return value;
    return std::string(row.default_value);
  }
  return {};
}

}  // namespace plenatrix
