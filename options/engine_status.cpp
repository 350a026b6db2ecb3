// get_engine_status: each tool's version (read from the tool itself, cached), its origin, and the last update.
#include "options/engine_status.h"

#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/engine.h"
#include "core/folders.h"
#include "core/search_path.h"
#include "core/text.h"
#include "core/tool_versions.h"
#include "options/js_runtime.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Builds the engine status reply by locating each tool, asking it for its version and turning the
// result into JSON. A tool that cannot be found becomes an entry with null fields rather than a
// failed reply. The JavaScript runtime goes through the same steps, but one entry stands for two
// candidates. The outcome of the last update comes from a record that the updater writes and the
// status command reads, shared under a mutex.
struct LastUpdate {
  bool ok = false;
  std::string message;
  std::string at;
};

std::mutex last_update_mutex;
// Empty until an update is first recorded, and held in memory only, so a restarted host reports
// null again.
std::optional<LastUpdate> last_update;

std::string utc_now_iso8601() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // gmtime_r fills the caller's own struct, so concurrent calls do not share gmtime's static
  // buffer.
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

struct Located {
  fs::path path;
  std::string source;
};

// The tool folder's entry (a link to a system copy counts as that system copy), else the search path's.
std::optional<Located> locate(std::string_view name, const fs::path& folder) {
  fs::path entry = folder / std::string(name);
  std::error_code ec;
  // exists() follows links, so a dangling link counts as absent and the search path is tried
  // instead.
  if (fs::exists(entry, ec)) {
    if (fs::is_symlink(entry, ec)) {
      fs::path target = fs::canonical(entry, ec);
      // A link that resolves to a file directly inside the folder still counts as the folder's
      // own; only a target elsewhere is reported as "system", under its resolved path.
      if (!ec && target.parent_path() != fs::canonical(folder, ec)) return Located{target, "system"};
    }
    return Located{entry, "tool folder"};
  }
  if (auto found = find_on_search_path(name, folder)) return Located{*found, "system"};
  return std::nullopt;
}

nlohmann::json missing(std::string_view name) {
  return {{"name", name.empty() ? nlohmann::json(nullptr) : nlohmann::json(name)},
          {"version", nullptr},
          {"path", nullptr},
          {"source", nullptr},
          {"ok", false}};
}

boost::asio::awaitable<nlohmann::json> describe(std::string_view name, std::optional<Located> where,
                                                std::string_view minimum) {
  if (!where) co_return missing(name);
  auto version = co_await tool_version(where->path);
  // An empty minimum accepts any version that could be read. A tool that was found but gave no
  // version keeps its path and source, with ok false.
  bool ok = version.has_value() && (minimum.empty() || version_at_least(*version, minimum));
  co_return nlohmann::json{{"name", name},
                           {"version", version ? nlohmann::json(*version) : nlohmann::json(nullptr)},
                           {"path", path_to_string(where->path)},
                           {"source", where->source},
                           {"ok", ok}};
}

// deno in the tool folder or a new enough one on the search path, else a new enough node; failing both, the
// runtime that was found but is too old (marked not ok), else none.
boost::asio::awaitable<nlohmann::json> describe_js_runtime(const fs::path& folder) {
  auto deno = locate("deno", folder);
  auto node = find_on_search_path("node", folder);
  nlohmann::json deno_status = co_await describe("deno", deno, kMinimumDeno);
  if (deno_status["ok"].get<bool>()) co_return deno_status;
  std::optional<Located> node_place;
  if (node) node_place = Located{*node, "system"};
  nlohmann::json node_status = co_await describe("node", node_place, kMinimumNode);
  if (node_status["ok"].get<bool>()) co_return node_status;
  // With deno 2.2.0 and no node, this returns the deno entry with ok false, so the page can show
  // what is too old.
  if (deno) co_return deno_status;
  if (node) co_return node_status;
  co_return missing("");
}

// Whether the yt-dlp found is the one commands run: the status judges it by the same choice engine_program
// makes (the tool folder's whatever its version, else a new enough one on the search path), so a tool folder's
// old yt-dlp reads as in use and old, not as missing. "old": its version is below kMinimumSystemYtdlp.
boost::asio::awaitable<void> describe_use(nlohmann::json& tool, const std::optional<Located>& where) {
  bool used = false;
  if (where) {
    auto program = co_await engine_program();
    std::error_code ec;
    used = program && fs::equivalent(fs::path(*program), where->path, ec) && !ec;
  }
  const auto& version = tool["version"];
  tool["used"] = used;
  tool["old"] = version.is_string() && !version_at_least(version.get<std::string>(), kMinimumSystemYtdlp);
  tool["minimum"] = std::string(kMinimumSystemYtdlp);
}

}  // namespace

void record_engine_update(bool ok, std::string message) {
  std::lock_guard lock(last_update_mutex);
  last_update = LastUpdate{ok, std::move(message), utc_now_iso8601()};
}

boost::asio::awaitable<Reply> get_engine_status(const Args&, HostContext&) {
  const fs::path folder = tool_folder();
  nlohmann::json status = nlohmann::json::object();
  auto ytdlp_place = locate("yt-dlp", folder);
  status["ytdlp"] = co_await describe("yt-dlp", ytdlp_place, kMinimumSystemYtdlp);
  co_await describe_use(status["ytdlp"], ytdlp_place);
  status["ffmpeg"] = co_await describe("ffmpeg", locate("ffmpeg", folder), "");
  status["ffprobe"] = co_await describe("ffprobe", locate("ffprobe", folder), "");
  status["aria2c"] = co_await describe("aria2c", locate("aria2c", folder), "");
  status["jsRuntime"] = co_await describe_js_runtime(folder);
  std::optional<LastUpdate> update;
  {
    std::lock_guard lock(last_update_mutex);
    update = last_update;
  }
  if (update) {
    status["lastUpdate"] = {{"ok", update->ok}, {"message", update->message}, {"at", update->at}};
  } else {
    status["lastUpdate"] = nullptr;
  }
  status["channel"] = ytdlp_channel_name(ytdlp_channel());
  co_return status;
}

}  // namespace plenatrix
