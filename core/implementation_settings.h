// Values left to the installation as settings: built-in defaults, overridable by environment variables.
#pragma once

#include <string>
#include <string_view>

namespace plenatrix {

// The value of one implementation setting. Each setting NAME (e.g. "download_host") can be
// overridden by the environment variable PLENATRIX_NAME (upper case, e.g. PLENATRIX_DOWNLOAD_HOST).
// An unknown name is a programming error and yields an empty text.
std::string setting(std::string_view name);

// The environment variable that overrides the setting `name`: "PLENATRIX_" and the name in upper case.
std::string setting_variable(std::string_view name);

struct SettingInfo {
  std::string_view name;
  std::string_view default_value;
  std::string_view meaning;
};

// Every known setting, for the README and `--help`.
const SettingInfo* settings_begin();
const SettingInfo* settings_end();

}  // namespace plenatrix
