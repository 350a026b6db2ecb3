// The page's content-security policy, with the host's loopback origin in place of a custom scheme,
// and the settings document the page reads for its version display and update check.
#include "app/page_policy.h"

#include <nlohmann/json.hpp>

#include "core/app_version.h"
#include "core/implementation_settings.h"
#include "core/url/url.h"

namespace plenatrix {

std::string page_content_security_policy(unsigned short port) {
  const std::string p = std::to_string(port);
  const std::string loopback = "http://127.0.0.1:" + p + " http://localhost:" + p;
  const std::string sockets = "ws://127.0.0.1:" + p + " ws://localhost:" + p;
  // The release metadata service: GitHub's REST interface unless the installation points elsewhere.
  std::string api = url::origin_of(setting("api_host"));
  if (api == "null" || api.find_first_of(" ;,'\"") != std::string::npos) api = "https://api.github.com";
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
         "font-src https://fonts.gstatic.com; "
         "img-src 'self' data: https: " +
         loopback +
         "; "
         "connect-src 'self' " +
         api + " " + sockets +
         "; "
         "media-src 'self' " +
         loopback + " http://127.0.0.1:*";
}

std::string page_settings_json() {
  nlohmann::json settings = {
      {"apiHost", setting("api_host")},
      {"releaseOwner", setting("release_owner")},
      {"website", setting("website")},
      {"version", std::string(app_version())},
  };
  return settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace plenatrix
