// Reading one member of config.json and writing one member back with the others kept; a damaged file is
// set aside, never overwritten.
#include "core/config_file.h"

#include <mutex>
#include <string>
#include <system_error>

#include "core/data_file.h"
#include "core/diagnostics.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Two commands may change different members at once; each read-modify-write is whole.
std::mutex config_mutex;
// Where this process set damaged settings files aside, in order (config_mutex held).
std::vector<fs::path> set_aside;

fs::path config_path() { return data_folder() / "config.json"; }

struct ConfigRead {
  nlohmann::json object = nlohmann::json::object();
  // Why the file must not be replaced by a write: it could not be read, or it is damaged and could not be
  // set aside. Empty when a write may go ahead (a FIFO or device at the name is refused by the write itself).
  std::string keep_reason;
};

// The stored object; mutex held. A damaged file (not a JSON object, cut off, not UTF-8, empty) is renamed
// to config.json.bad (numbered when taken) the first time it is read, so the defaults and later writes
// never cost the user's bytes; a FIFO or device at the name is not read and reads as no settings.
ConfigRead read_object() {
  ConfigRead result;
  fs::path file = config_path();
  auto stored = read_data_file(file);
  switch (stored.state) {
    case DataFileRead::State::missing:
      return result;
    case DataFileRead::State::not_regular:
      return result;
    case DataFileRead::State::unreadable:
      result.keep_reason = "Cannot read the settings file " + path_to_string(file) + ": " + stored.error;
      return result;
    case DataFileRead::State::read:
      break;
  }
  auto json = nlohmann::json::parse(stored.bytes, nullptr, false);  // also rejects invalid UTF-8
  if (!json.is_discarded() && json.is_object()) {
    result.object = std::move(json);
    return result;
  }
  auto kept = set_aside_damaged(file);
  if (!kept) {
    result.keep_reason =
        "The settings file " + path_to_string(file) + " is damaged and cannot be set aside: " + kept.error();
    static std::once_flag told;
    std::call_once(told, [&] { diagnostic(result.keep_reason); });
    return result;
  }
  set_aside.push_back(*kept);
  diagnostic("The settings file " + path_to_string(file) + " was damaged (" +
             (json.is_discarded() ? "not valid JSON" : "not a JSON object") + "); it is kept as " +
             path_to_string(*kept) + " and the defaults are in use");
  return result;
}

}  // namespace

nlohmann::json read_config_value(std::string_view key) {
  std::lock_guard lock(config_mutex);
  auto config = read_object().object;
  auto member = config.find(std::string(key));
  if (member == config.end()) return nullptr;
  return *member;
}

Status write_config_value(std::string_view key, const nlohmann::json& value) {
  std::lock_guard lock(config_mutex);
  auto config = read_object();
  if (!config.keep_reason.empty()) return fail(config.keep_reason);
  config.object[std::string(key)] = value;
  return write_file_whole(config_path(), config.object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::vector<fs::path> damaged_settings_set_aside() {
  std::lock_guard lock(config_mutex);
  (void)read_object();  // a damaged file not looked at yet is found now
  return set_aside;
}

}  // namespace plenatrix
