// Reading one member of config.json and writing one member back with the others kept.
#include "core/config_file.h"

#include <mutex>
#include <string>
#include <system_error>

#include "core/file_io.h"
#include "core/folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Two commands may change different members at once; each read-modify-write is whole.
std::mutex config_mutex;

fs::path config_path() { return data_folder() / "config.json"; }

nlohmann::json read_object() {
  std::error_code ec;
  fs::path file = config_path();
  if (!fs::exists(file, ec)) return nlohmann::json::object();
  auto text = read_file(file);
  if (!text) return nlohmann::json::object();
  auto json = nlohmann::json::parse(*text, nullptr, false);  // also rejects invalid UTF-8
  if (json.is_discarded() || !json.is_object()) return nlohmann::json::object();
  return json;
}

}  // namespace

nlohmann::json read_config_value(std::string_view key) {
  std::lock_guard lock(config_mutex);
  auto config = read_object();
  auto member = config.find(std::string(key));
  if (member == config.end()) return nullptr;
  return *member;
}

Status write_config_value(std::string_view key, const nlohmann::json& value) {
  std::lock_guard lock(config_mutex);
  auto config = read_object();
  config[std::string(key)] = value;
  return write_file_whole(config_path(), config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace plenatrix
