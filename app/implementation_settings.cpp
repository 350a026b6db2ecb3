// The table of implementation settings and their environment overrides.
#include "app/implementation_settings.h"

#include <cstdlib>
#include <iterator>

namespace plenatrix {
namespace {

// One row per setting; the environment variable is PLENATRIX_ followed by the upper-case name.
constexpr SettingInfo kSettings[] = {
    {"download_host", "https://github.com", "origin of the release downloads of the outside tools and the application"},
    {"api_host", "https://api.github.com", "origin of the release metadata service"},
    {"release_owner", "brindlewick", "owner of the application's release repository Vantorix-Releases"},
    {"website", "https://github.com/brindlewick/Vantorix-Releases/releases/latest",
     "the application's web site, opened when a release has no Linux package"},
    {"non_media_keywords", "",
     "comma-separated keywords of sites without downloadable media; empty keeps the built-in list"},
};

}  // namespace

// Together with settings_end() this bounds a half-open range over static storage: the pointers
// stay valid for the whole run, and the end one must not be dereferenced.
const SettingInfo* settings_begin() { return std::begin(kSettings); }
const SettingInfo* settings_end() { return std::end(kSettings); }

// Matches the name exactly, case included, and reads the environment on each call, so nothing is
// cached.
std::string setting(std::string_view name) {
  for (const auto& row : kSettings) {
    if (row.name != name) continue;
    std::string variable = "PLENATRIX_";
    // Only a to z change, whatever the locale; underscores pass through, so "api_host" gives
    // PLENATRIX_API_HOST.
    for (char c : row.name) variable += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // A variable set to empty text still overrides; only an unset one falls through to the
    // default.
    if (const char* value = std::getenv(variable.c_str()); value != nullptr) return value;
    return std::string(row.default_value);
  }
  // An unknown name raises no error and yields an empty string.
  return {};
}

}  // namespace plenatrix
